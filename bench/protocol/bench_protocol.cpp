// Decoding speed of control messages: decodeMessage (UTF-8 check, JSON reading, envelope and
// field checks) against nlohmann's JSON parse alone, measured in the same run on the same
// packets. Goal: decodeMessage reaches at least 0.8 of the parse-only rate.
#include "quorva_support_protocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorva::protocol;
using Clock = std::chrono::steady_clock;

constexpr double goalRatio = 0.8;

// A session's traffic as the supporter's console sends it: mostly pointer moves, taps,
// scrolls and typed text, some other commands, and one packet in ten defective.
std::vector<std::string> trafficMix(std::size_t count) {
    std::mt19937 random(20261216);  // fixed: every run measures the same packets
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> percent(0, 99);
    const auto coordinate = [&] { return std::round(unit(random) * 10000) / 10000; };
    const auto typed = [&] {
        static const std::string pieces[] = {"hello ",
                                             "the ",
                                             "password? ",
                                             "caf\xC3\xA9 ",
                                             "\xF0\x9F\x98\x80 ",
                                             "Stra\xC3\x9F"
                                             "e ",
                                             "123 "};
        std::string text;
        const int words = 1 + static_cast<int>(unit(random) * 12);
        for (int i = 0; i < words; ++i) {
            text += pieces[random() % std::size(pieces)];
        }
        return text;
    };

    std::vector<std::string> packets;
    packets.reserve(count);
    while (packets.size() < count) {
        const int pick = percent(random);
        std::string packet;
        if (pick < 35) {
            packet =
                encodeMessage(makeMessage("pointer", {{"x", coordinate()}, {"y", coordinate()}}));
        } else if (pick < 53) {
            packet = encodeMessage(makeMessage("tap", {{"x", coordinate()}, {"y", coordinate()}}));
        } else if (pick < 66) {
            packet = encodeMessage(
                makeMessage("scroll", {{"x", coordinate()},
                                       {"y", coordinate()},
                                       {"dx", 0},
                                       {"dy", static_cast<int>(unit(random) * 240) - 120}}));
        } else if (pick < 78) {
            packet = encodeMessage(makeMessage("text", {{"value", typed()}}));
        } else if (pick < 81) {
            packet = encodeMessage(makeMessage("key", {{"key", "backspace"}}));
        } else if (pick < 83) {
            packet = encodeMessage(makeMessage(
                "touch",
                {{"phase", "move"}, {"x", coordinate()}, {"y", coordinate()}, {"pointer", 0}}));
        } else if (pick < 85) {
            packet = encodeMessage(makeMessage("swipe", {{"x1", coordinate()},
                                                         {"y1", coordinate()},
                                                         {"x2", coordinate()},
                                                         {"y2", coordinate()},
                                                         {"ms", 300}}));
        } else if (pick < 87) {
            packet = encodeMessage(makeMessage("clipboard_set", {{"text", typed()}}));
        } else if (pick < 88) {
            packet = encodeMessage(makeMessage("ack", {{"ref", "m-1"}, {"ok", true}}));
        } else if (pick < 89) {
            packet = encodeMessage(makeMessage("mic", {{"on", true}}));
        } else if (pick < 90) {
            packet = encodeMessage(makeMessage("control_request", {{"scope", "device"}}));
        } else if (pick < 93) {  // a coordinate out of range
            packet = encodeMessage(makeMessage("pointer", {{"x", 1.5}, {"y", coordinate()}}));
        } else if (pick < 95) {  // a type from a newer console
            packet = encodeMessage(makeMessage("zoom", {{"level", 2}}));
        } else if (pick < 97) {  // cut off in transit
            packet = encodeMessage(makeMessage("tap", {{"x", coordinate()}, {"y", coordinate()}}));
            packet.resize(packet.size() / 2);
        } else if (pick < 98) {  // invalid UTF-8
            packet = encodeMessage(makeMessage("text", {{"value", "abc"}}));
            packet.replace(packet.find("abc"), 3, "a\xC3\x28");
        } else if (pick < 99) {  // no id
            packet = R"({"v":1,"t":"tap","x":0.5,"y":0.5})";
        } else {
            packet = R"(["tap",0.5,0.5])";
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

// Seconds for `passes` passes over all packets; `sink` keeps the work observable.
template <class Decode>
double timed(const std::vector<std::string>& packets, int passes, Decode decode,
             std::size_t& sink) {
    const auto start = Clock::now();
    for (int pass = 0; pass < passes; ++pass) {
        for (const std::string& packet : packets) {
            sink += decode(packet);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const std::vector<std::string> packets = trafficMix(20000);
    std::size_t bytes = 0;
    std::size_t valid = 0;
    for (const std::string& packet : packets) {
        bytes += packet.size();
        valid += std::holds_alternative<ParsedOk>(decodeMessage(packet)) ? 1 : 0;
    }

    const auto parseOnly = [](const std::string& packet) -> std::size_t {
        return Json::parse(packet, nullptr, false).is_discarded() ? 0 : 1;
    };
    const auto decode = [](const std::string& packet) -> std::size_t {
        return decodeMessage(packet).index();
    };

    // Alternate the two in rounds. The rates are each one's best round; the ratio is the
    // median of the rounds' ratios, so that a busy moment on the shared machine favours
    // neither side.
    constexpr int rounds = 11;
    constexpr int passes = 3;
    std::size_t sink = 0;
    double bestParse = 1e9;
    double bestDecode = 1e9;
    std::vector<double> ratios;
    timed(packets, 1, parseOnly, sink);  // warm-up
    timed(packets, 1, decode, sink);
    for (int round = 0; round < rounds; ++round) {
        const double parseSeconds = timed(packets, passes, parseOnly, sink);
        const double decodeSeconds = timed(packets, passes, decode, sink);
        bestParse = std::min(bestParse, parseSeconds);
        bestDecode = std::min(bestDecode, decodeSeconds);
        ratios.push_back(parseSeconds / decodeSeconds);
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];

    const double messages = static_cast<double>(packets.size()) * passes;
    std::printf("packets: %zu (%zu valid, %.1f bytes on average), %d rounds\n", packets.size(),
                valid, static_cast<double>(bytes) / static_cast<double>(packets.size()), rounds);
    std::printf("JSON parse alone:   %10.0f messages/s (best round)\n", messages / bestParse);
    std::printf("decodeMessage:      %10.0f messages/s (best round)\n", messages / bestDecode);
    std::printf("ratio decode/parse: %.2f (median of rounds %.2f..%.2f; goal >= %.2f: %s)\n", ratio,
                ratios.front(), ratios.back(), goalRatio, ratio >= goalRatio ? "met" : "MISSED");
    return sink == 0 ? 1 : 0;  // never true; keeps the compiler from dropping the work
}
