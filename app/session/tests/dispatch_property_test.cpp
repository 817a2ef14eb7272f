// Whatever the supporter sends, nothing touches the computer (input, clipboard, file picker)
// unless control is granted and no control request waits for the person's answer; the
// steering types never touch it at all. Every catalogue type, every grant state, with and
// without a pending request, over many random valid messages.
#include "session/control_dispatch.h"
#include "session/fake/fake_services.h"
#include "session/session_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

using namespace std::chrono_literals;

namespace quorva::session {
namespace {

using protocol::Json;

// Produces random but well-formed field sets for each catalogue type from one seeded Mersenne
// Twister, so the same seed yields the same messages in the same order.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Uniform double in [0, 1], used for coordinates, so every generated x and y lies in that
    // range.
    double norm() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    // Both ends are included: count(5) returns one of the six values 0 to 5.
    std::int64_t count(std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(0, hi)(rng_);
    }
    // count(1) gives 0 or 1 with equal odds, so this is a fair coin.
    bool coin() { return count(1) == 1; }
    // Picks one option with equal odds; the index is count(size - 1), so with three options it is
    // 0, 1 or 2 and stays inside the list.
    std::string pick(std::initializer_list<const char*> options) {
        auto it = options.begin();
        std::advance(it, count(static_cast<std::int64_t>(options.size()) - 1));
        return *it;
    }
    std::string text() {
        // Covers empty text, plain ASCII, accented letters, an emoji, an embedded newline and
        // JSON-looking text, so encoding and dispatch both see awkward strings; count(5) reaches
        // all six entries.
        static const char* samples[] = {"", "hello", "ünï", "👋", "a\nb", "{\"v\":1}"};
        return samples[count(5)];
    }

    // Returns the fields for one message type; a type without a branch gets an empty object.
    Json fields(const std::string& type) {
        // Adds x and y in [0, 1] to the given object; shared by the tap, pointer, long_press,
        // touch, pinch and scroll branches.
        const auto xy = [&](Json f) {
            f["x"] = norm();
            f["y"] = norm();
            return f;
        };
        if (type == "screen") {
            return {{"w", count(5000)},
                    {"h", count(5000)},
                    {"rotation", count(3)},
                    {"mode", pick({"app", "device"})}};
        }
        if (type == "screen_paused" || type == "end") {
            return {{"reason", text()}};
        }
        if (type == "control_state") {
            // granted and scope are always present, while reason is added only half the time, so
            // messages with and without it both go through dispatch.
            Json f = {{"granted", coin()}, {"scope", pick({"app", "device"})}};
            if (coin()) {
                f["reason"] = text();
            }
            return f;
        }
        if (type == "clipboard") {
            return {{"ref", text()}, {"text", text()}};
        }
        if (type == "mic_state" || type == "mic") {
            return {{"on", coin()}};
        }
        if (type == "control_request") {
            return {{"scope", pick({"app", "device"})}};
        }
        if (type == "tap" || type == "pointer") {
            return xy(Json::object());
        }
        if (type == "long_press") {
            return xy({{"ms", count(2000)}});
        }
        if (type == "swipe") {
            return {{"x1", norm()},
                    {"y1", norm()},
                    {"x2", norm()},
                    {"y2", norm()},
                    {"ms", count(5000)}};
        }
        if (type == "touch") {
            // The optional pointer index is added only half the time, so both forms are exercised.
            Json f = xy({{"phase", pick({"down", "move", "up", "cancel"})}});
            if (coin()) {
                f["pointer"] = count(9);
            }
            return f;
        }
        if (type == "text") {
            return {{"value", text()}};
        }
        if (type == "global") {
            return {{"action", pick({"back", "home", "recents", "notifications"})}};
        }
        if (type == "ack") {
            return {{"ref", text()}, {"ok", coin()}};
        }
        if (type == "clipboard_set") {
            return {{"text", text()}};
        }
        if (type == "key") {
            return {{"key",
                     pick({"backspace", "delete", "enter", "tab", "escape", "left", "right", "up",
                           "down", "home", "end", "word_left", "word_right", "word_backspace"})}};
        }
        if (type == "edit") {
            return {{"action", pick({"select_all", "copy", "cut"})}};
        }
        if (type == "pinch") {
            // scale runs from 0.2 at norm 0 to 5.0 at norm 1; for example, norm 0.5 gives 0.2 +
            // 2.4 = 2.6.
            return xy({{"scale", 0.2 + norm() * 4.8}, {"ms", count(1000)}});
        }
        if (type == "scroll") {
            // dx and dy span -10000 to +10000; for example, norm 0.25 gives 5000 - 10000 = -5000.
            return xy({{"dx", norm() * 20000 - 10000}, {"dy", norm() * 20000 - 10000}});
        }
        return Json::object();  // clipboard_get, file_request
    }

private:
    // One engine feeds every draw, so the order of calls decides each generated message.
    std::mt19937 rng_;
};

// The message types the property runs; each one is generated 12 times.
const std::vector<std::string> catalogue = {"screen",
                                            "screen_paused",
                                            "control_state",
                                            "clipboard",
                                            "mic_state",
                                            "control_request",
                                            "tap",
                                            "long_press",
                                            "swipe",
                                            "touch",
                                            "text",
                                            "global",
                                            "pointer",
                                            "ack",
                                            "mic",
                                            "clipboard_set",
                                            "clipboard_get",
                                            "file_request",
                                            "key",
                                            "edit",
                                            "pinch",
                                            "scroll",
                                            "end"};
// Types the property expects never to touch the computer, whatever the grants and pending state.
const std::set<std::string> steering = {"control_request", "mic", "end", "ack"};

// Side effects that one dispatch leaves on the fake world; dispatchOnce fills them from the fakes'
// call and read/write counters.
struct Touches {
    std::size_t input = 0;
    std::size_t dots = 0;
    int clipboard = 0;
    int picker = 0;
    // True as soon as any of the four counters is non-zero.
    bool any() const { return input + dots > 0 || clipboard + picker > 0; }
};

/// Runs one packet through a live session in the given state; returns what it touched.
Touches dispatchOnce(const Json& message, protocol::Grants grants, bool pending) {
    // A fresh world for each dispatch, so counters from one run never carry into the next.
    fake::FakeWorld world;
    // The clipboard holds content, so a read has something to return.
    world.clipboard->content = "clip";
    // The picker has no choice, so a file request ends without a file, but the call still counts.
    world.picker->choice.reset();
    fake::RecordingInput* input = world.input;
    // The session is given a room, a created session and a service client, and is moved to
    // starting and then active, before the agent and grants are set.
    auto state = std::make_shared<SessionState>(world.services(), nullptr);
    state->room = world.rooms->createRoom();
    state->room->connect("wss://x", "t");
    state->created = CreatedSession{"s", "c", "u", "t"};
    state->api = state->services.serviceClient();
    state->setPhase(Phase::starting);
    state->setPhase(Phase::active);
    state->agent = "agent-1";
    state->grants = grants;
    // The grant holder is set only when some scope is granted, and it is the same agent that sends
    // the message.
    if (grants.app || grants.device) {
        state->grantHolder = "agent-1";
    }
    if (pending) {
        // A waiting control request; under the property, this blocks every acting command.
        state->controlRequest = "app";
    }
    // The message goes through the wire encoding and is attributed to agent-1, which is both the
    // agent and the grant holder.
    onData(state, QByteArray::fromStdString(protocol::encodeMessage(message)), "agent-1");
    world.time->advance(10s);  // drags and clipboard waits finish
    Touches touched;
    touched.input = input->calls.size();
    touched.dots = world.messenger.calls.size();
    touched.clipboard = world.clipboard->reads + world.clipboard->writes;
    touched.picker = world.picker->calls;
    return touched;
}

// For each type: 12 samples × 4 grant states × 2 pending values = 96 dispatches.
TEST(DispatchProperty, NothingTouchesTheComputerWithoutConsent) {
    // A fixed seed makes every run generate the same messages.
    Generator gen(20261216);
    const std::vector<protocol::Grants> grantStates = {
        {false, false}, {true, false}, {false, true}, {true, true}};
    std::map<std::string, int> touchedWhenAllowed;
    for (const std::string& type : catalogue) {
        for (int sample = 0; sample < 12; ++sample) {
            const Json message = protocol::makeMessage(type, gen.fields(type));
            // Every generated message must decode, so a refusal below cannot come from a parse
            // error instead of the consent rules.
            ASSERT_TRUE(std::holds_alternative<protocol::ParsedOk>(
                protocol::decodeMessage(protocol::encodeMessage(message))))
                << message.dump();
            for (const protocol::Grants grants : grantStates) {
                for (const bool pending : {false, true}) {
                    const Touches touched = dispatchOnce(message, grants, pending);
                    // Allowed only when all four hold: not a steering type, no pending request, a
                    // required scope exists for the type, and the grants cover it. For example, a
                    // tap with grants {false, false} is not allowed and must touch nothing.
                    const bool allowed = !steering.contains(type) && !pending &&
                                         protocol::requiredScope(type).has_value() &&
                                         protocol::checkGrant(type, grants).ok;
                    // Disallowed dispatches must touch nothing; allowed ones are only counted,
                    // because an allowed command is not required to touch something on every
                    // sample.
                    if (!allowed) {
                        EXPECT_FALSE(touched.any())
                            << message.dump() << " grants app=" << grants.app
                            << " device=" << grants.device << " pending=" << pending;
                    } else if (touched.any()) {
                        ++touchedWhenAllowed[type];
                    }
                }
            }
        }
    }
    // The property is not vacuous: every acting command did touch the computer when allowed.
    for (const char* acting :
         {"tap", "long_press", "swipe", "touch", "text", "pointer", "clipboard_set",
          "clipboard_get", "file_request", "key", "edit", "scroll"}) {
        // Each acting type must have touched the computer in at least one of its allowed runs.
        EXPECT_GT(touchedWhenAllowed[acting], 0) << acting;
    }
}

}  // namespace
}  // namespace quorva::session
