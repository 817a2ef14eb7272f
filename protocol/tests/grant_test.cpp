// The scope each type needs and the grant check under the four possible grants.
#include "quorva_support_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorva::protocol {
namespace {

// One row per message type: the scope requiredScope must return (nullopt when none is needed) and
// whether checkGrant passes under each of the four grant sets, in the same order as the grants
// array below.
struct GrantRow {
    std::string type;
    std::optional<std::string_view> scope;
    // ok under: nothing granted, app only, device only, both
    bool none, app, device, both;
};

TEST(Grants, ScopeAndCheckOfEveryType) {
    // Names nullopt so that rows needing no scope read as free in the table.
    constexpr std::nullopt_t free = std::nullopt;
    // The last two rows show that an empty or upper-case name needs no scope. "global" passes only
    // when device is granted, while app-scope types also pass with a device grant alone.
    const std::vector<GrantRow> rows = {
        {"screen", free, true, true, true, true},
        {"screen_paused", free, true, true, true, true},
        {"control_state", free, true, true, true, true},
        {"clipboard", free, true, true, true, true},
        {"mic_state", free, true, true, true, true},
        {"control_request", free, true, true, true, true},
        {"tap", "app", false, true, true, true},
        {"long_press", "app", false, true, true, true},
        {"swipe", "app", false, true, true, true},
        {"touch", "app", false, true, true, true},
        {"text", "app", false, true, true, true},
        {"global", "device", false, false, true, true},
        {"pointer", "app", false, true, true, true},
        {"ack", free, true, true, true, true},
        {"mic", free, true, true, true, true},
        {"clipboard_set", "app", false, true, true, true},
        {"clipboard_get", "app", false, true, true, true},
        {"file_request", "app", false, true, true, true},
        {"key", "app", false, true, true, true},
        {"edit", "app", false, true, true, true},
        {"pinch", "app", false, true, true, true},
        {"scroll", "app", false, true, true, true},
        {"end", free, true, true, true, true},
        {"zoom", free, true, true, true, true},
        {"", free, true, true, true, true},
        {"TAP", free, true, true, true, true},
    };
    // Listed in the row's order: none, app only, device only, both.
    const Grants grants[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const GrantRow& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(requiredScope(row.type), row.scope);
        // Indexed like grants, so expected[2] is the device-only case. For "tap" that is true, and
        // for "global" under app only (index 1) it is false.
        const bool expected[] = {row.none, row.app, row.device, row.both};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("grants app=" + std::to_string(grants[i].app) +
                         " device=" + std::to_string(grants[i].device));
            const GrantCheck check = checkGrant(row.type, grants[i]);
            EXPECT_EQ(check.ok, expected[i]);
            // A passing check carries no error, and every refusal carries exactly "not_granted".
            if (expected[i]) {
                EXPECT_EQ(check.error, std::nullopt);
            } else {
                EXPECT_EQ(check.error, "not_granted");
            }
        }
    }
}

}  // namespace
}  // namespace quorva::protocol
