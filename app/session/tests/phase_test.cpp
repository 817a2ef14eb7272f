// The session's state machine: every pair of phases, allowed or refused.
#include "session/phase.h"
#include "session/fake/fake_services.h"
#include "session/session_state.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace quorva::session {
namespace {

// Listing every enumerator lets the test try all 25 ordered pairs, each phase to itself included;
// a phase added to the enum but not here goes untested.
constexpr Phase allPhases[] = {Phase::idle, Phase::starting, Phase::waiting, Phase::active,
                               Phase::ended};

// Every change between two different phases that the session makes; all others are refused.
const std::set<std::pair<Phase, Phase>> allowedChanges = {
    {Phase::idle, Phase::starting},    {Phase::ended, Phase::starting},
    {Phase::starting, Phase::waiting}, {Phase::starting, Phase::active},
    {Phase::starting, Phase::idle},    {Phase::starting, Phase::ended},
    {Phase::waiting, Phase::active},   {Phase::active, Phase::waiting},
    {Phase::waiting, Phase::ended},    {Phase::active, Phase::ended},
};

// Brings a fresh state to `phase` along allowed changes.
void reach(SessionState& state, Phase phase) {
    // Each path is a walk from idle along allowedChanges, so every step should be accepted; a
    // refused step fails the ASSERT and returns from reach early.
    const std::vector<Phase> path = [&]() -> std::vector<Phase> {
        switch (phase) {
            case Phase::idle:
                return {};
            case Phase::starting:
                return {Phase::starting};
            case Phase::waiting:
                return {Phase::starting, Phase::waiting};
            case Phase::active:
                return {Phase::starting, Phase::active};
            case Phase::ended:
                // Going through waiting is one choice; starting to ended is also allowed and would
                // reach the same phase.
                return {Phase::starting, Phase::waiting, Phase::ended};
        }
        // The switch returns for every enumerator, so this runs only for a value outside the enum
        // and keeps the lambda from ending without a return.
        return {};
    }();
    for (Phase step : path) {
        ASSERT_TRUE(state.setPhase(step));
    }
    ASSERT_EQ(state.phase(), phase);
}

TEST(PhaseTest, EveryChangeIsAllowedOrRefused) {
    for (Phase from : allPhases) {
        for (Phase to : allPhases) {
            SCOPED_TRACE(std::string(phaseName(from)) + " -> " + phaseName(to));
            // A change to the same phase counts as allowed, although allowedChanges lists only
            // changes between different phases.
            const bool allowed = from == to || allowedChanges.contains({from, to});
            EXPECT_EQ(phaseChangeAllowed(from, to), allowed);

            // A new world and state for each pair keep the phase and diagnostics of the previous
            // pair out of this one.
            fake::FakeWorld world;
            SessionState state(world.services(), nullptr);
            reach(state, from);
            // Clearing after reach leaves only what the change under test logs.
            world.diagnostics.clear();
            EXPECT_EQ(state.setPhase(to), allowed);
            EXPECT_EQ(state.phase(), allowed ? to : from);
            if (allowed) {
                EXPECT_TRUE(world.diagnostics.isEmpty());
            } else {
                // A refused change must log exactly one line, with phaseName of the old and new
                // phase filled into %1 and %2.
                EXPECT_EQ(world.diagnostics,
                          QStringList{QStringLiteral("quorva: phase change refused: %1 -> %2")
                                          .arg(QLatin1String(phaseName(from)),
                                               QLatin1String(phaseName(to)))});
            }
        }
    }
}

}  // namespace
}  // namespace quorva::session
