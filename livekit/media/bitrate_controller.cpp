#include "bitrate_controller.h"

#include <algorithm>
#include <cmath>

namespace quorva::livekit::media {

namespace {

using std::chrono::milliseconds;

constexpr double growthPerSecond = 1.08;
constexpr double overuseFactor = 0.85;
constexpr double heavyLoss = 0.10;
constexpr double lightLoss = 0.02;
// A gap in the feedback does not turn into one large step up.
constexpr double longestStepSeconds = 2.0;

}  // namespace

BitrateController::BitrateController(int startBps)
    : targetBps_(std::clamp(startBps, minBps, maxBps)) {}

int BitrateController::update(const PathFeedback& feedback) {
    const double seconds =
        lastAt_ ? std::clamp(std::chrono::duration<double>(feedback.at - *lastAt_).count(), 0.0,
                             longestStepSeconds)
                : 0.0;
    lastAt_ = feedback.at;

    bool overused = false;
    // An RTP session reports 0 until it has measured a rate: no measure.
    const bool appLimited =
        feedback.sentBps && *feedback.sentBps > 0 && *feedback.sentBps < 0.5 * targetBps_;
    if (feedback.delayGradient && !appLimited) {
        roundsOverGradient_ =
            *feedback.delayGradient > overuseGradient ? roundsOverGradient_ + 1 : 0;
        overused = roundsOverGradient_ >= overuseRounds;
    }
    if (appLimited) {
        roundsOverGradient_ = 0;
    }
    const bool queueMayGrow = roundsOverGradient_ > 0;
    if (feedback.roundTrip) {
        minRoundTrip_ =
            minRoundTrip_ ? std::min(*minRoundTrip_, *feedback.roundTrip) : *feedback.roundTrip;
        const std::chrono::milliseconds lower =
            lastRoundTrip_ ? std::min(*lastRoundTrip_, *feedback.roundTrip) : *feedback.roundTrip;
        if (lastRoundTrip_ && lower - *minRoundTrip_ > queueDelayLimit) {
            overused = true;
        }
        lastRoundTrip_ = feedback.roundTrip;
    }
    const double loss = feedback.transportLossFraction.value_or(feedback.lossFraction.value_or(0));

    const auto decreaseTo = [&](double bps) {
        targetBps_ = std::min(targetBps_, bps);
        lastDecreaseAt_ = feedback.at;
    };
    if (overused) {
        // An RTP session reports 0 received until it has measured a rate: no measure.
        const double arrived =
            feedback.receivedBps && *feedback.receivedBps > 0 ? *feedback.receivedBps : targetBps_;
        decreaseTo(std::max(overuseFactor * std::min(arrived, targetBps_), 0.5 * targetBps_));
    } else if (loss > heavyLoss) {
        decreaseTo(targetBps_ * (1.0 - 0.5 * loss));
    } else if (loss < lightLoss && !queueMayGrow &&
               (!lastDecreaseAt_ || feedback.at - *lastDecreaseAt_ >= holdAfterDecrease)) {
        targetBps_ *= std::pow(growthPerSecond, seconds);
    }
    targetBps_ = std::clamp(targetBps_, double(minBps), double(maxBps));
    return targetBps();
}

std::optional<double> lossBetween(const ReceiverReport& earlier, const ReceiverReport& later) {
    // Modulo 2^32: a sequence that wrapped still counts forward.
    const std::uint32_t expected = later.highestSequence - earlier.highestSequence;
    if (expected == 0 || expected > 0x7fff'ffffU) {
        return std::nullopt;
    }
    const std::int64_t lost =
        std::int64_t{later.cumulativeLost} - std::int64_t{earlier.cumulativeLost};
    // Duplicates can make the count fall; more lost than expected is a receiver's error.
    return std::clamp(static_cast<double>(lost) / expected, 0.0, 1.0);
}

EncodingLevel encodingFor(int bps, int fullFps) {
    EncodingLevel level{std::clamp(bps, BitrateController::minBps, BitrateController::maxBps),
                        fullFps};
    if (bps < 600'000) {
        level.framesPerSecond = std::max(1, fullFps / (bps < 450'000 ? 3 : 2));
    }
    level.reducedSize = bps < 300'000;
    return level;
}

}  // namespace quorva::livekit::media
