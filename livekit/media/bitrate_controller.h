// The screen share's sending rate from what the receiver reports: a small delay- and
// loss-based congestion controller, and the frame rate and size each rate affords.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorva::livekit::media {

/// One round of what the path told the sender.
struct PathFeedback {
    /// When it was read, on any steady clock (the controller only subtracts times).
    std::chrono::milliseconds at{0};
    /// From an RTCP receiver report: the share of packets lost since the previous
    /// report (0..1) and the round-trip time.
    std::optional<double> lossFraction;
    std::optional<std::chrono::milliseconds> roundTrip;
    /// From transport-wide feedback, when the receiver sends it: the rate that arrived,
    /// the share lost, and the mean change of the one-way delay from one packet to the
    /// next (positive: a queue on the path is growing).
    std::optional<int> receivedBps;
    /// The rate the fed-back packets left the sender at.
    std::optional<int> sentBps;
    std::optional<double> transportLossFraction;
    std::optional<std::chrono::microseconds> delayGradient;
};

/// The cumulative counts of one RTCP receiver report block about a stream.
struct ReceiverReport {
    /// The extended highest sequence number received.
    std::uint32_t highestSequence = 0;
    /// Packets lost since reception began (negative with duplicates).
    std::int32_t cumulativeLost = 0;
};

/// The share of packets lost (0..1) between two reports from the same receiver: the
/// interval's lost over its expected packets. Unlike a report's own fraction, this
/// never counts what the receiver missed before it was ready, and it spans every
/// report in between. Nullopt when the later report covers no newer packets or the
/// counts went back (the receiver started over).
std::optional<double> lossBetween(const ReceiverReport& earlier, const ReceiverReport& later);

/// Google Congestion Control in spirit, kept small:
/// - Delay: the path is overused when the transport-wide delay gradient stays above
///   overuseGradient for overuseRounds rounds in a row, or when two round trips in a
///   row exceed the smallest one seen by more than queueDelayLimit (a queue builds in
///   front of the bottleneck long before it drops packets, and it stays; a gradient
///   measured over a few packets swings by milliseconds either way on a busy machine).
///   A sender that sends less than half its target (a still screen) is not judged by
///   the gradient: its few packets measure the machine's scheduling more than a queue.
///   Overuse sets the target to 85 % of what arrived (of the target, while no received
///   rate is measured), but at most halves it in one round. A gradient above
///   overuseGradient that is not yet overuse holds the target.
/// - Loss: above 10 % the target falls by half the loss; 2-10 % holds it.
/// - Otherwise the target grows 8 % per second, but only holdAfterDecrease after the
///   last decrease, so a queue drains before the rate probes upward again.
/// The target stays within [minBps, maxBps]. Not thread-safe; the clock is the
/// feedback's own `at`, so tests drive it with made-up times.
class BitrateController {
public:
    static constexpr int minBps = 150'000;
    static constexpr int maxBps = 5'000'000;
    static constexpr std::chrono::microseconds overuseGradient{500};
    static constexpr int overuseRounds = 3;
    static constexpr std::chrono::milliseconds queueDelayLimit{80};
    static constexpr std::chrono::milliseconds holdAfterDecrease{2'000};

    explicit BitrateController(int startBps = 1'500'000);

    /// Takes one round of feedback (times never go back) and returns the new target.
    int update(const PathFeedback& feedback);
    int targetBps() const { return static_cast<int>(targetBps_); }

private:
    double targetBps_;
    std::optional<std::chrono::milliseconds> lastAt_;
    std::optional<std::chrono::milliseconds> lastDecreaseAt_;
    std::optional<std::chrono::milliseconds> minRoundTrip_;
    std::optional<std::chrono::milliseconds> lastRoundTrip_;
    int roundsOverGradient_ = 0;
};

/// What the encoder makes at one target rate.
struct EncodingLevel {
    int bitrateBps = 0;
    int framesPerSecond = 0;
    /// The frames are scaled down to fit within reducedSizeWidthPx x reducedSizeHeightPx.
    bool reducedSize = false;

    bool operator==(const EncodingLevel&) const = default;
};

/// The smallest size the screen share goes down to.
inline constexpr int reducedSizeWidthPx = 960;
inline constexpr int reducedSizeHeightPx = 540;

/// The frame rate and size for `bps` (clamped to the controller's bounds): full from
/// 600 kbit/s up; below, the frame rate falls first (half from 600, a third from
/// 450 kbit/s) while the frames keep their size, as text stays sharp, which matters more
/// than motion; below 300 kbit/s the frames shrink to fit 960 x 540 as well.
EncodingLevel encodingFor(int bps, int fullFps);

}  // namespace quorva::livekit::media
