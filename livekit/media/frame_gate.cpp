/*
 * Decides for each frame whether it reaches the encoder. admit() forces a frame through on a
 * passNext request, for the first frame, on unusable or backward timestamps, or once the refresh
 * period has run out. Otherwise the frame must be allowed by the frame-rate cap and its bytes must
 * differ from the last frame passed. One mutex guards the state that admit() shares with the
 * setters.
 */
#include "frame_gate.h"

#include <cstring>

namespace quorva::livekit::media {

namespace {

bool samePixels(GstBuffer* a, GstBuffer* b) {
    if (gst_buffer_get_size(a) != gst_buffer_get_size(b)) {
        return false;
    }
    GstMapInfo mapA;
    GstMapInfo mapB;
    if (!gst_buffer_map(a, &mapA, GST_MAP_READ)) {
        return false;
    }
    if (!gst_buffer_map(b, &mapB, GST_MAP_READ)) {
        gst_buffer_unmap(a, &mapA);
        return false;
    }
    // The sizes already match, so mapA.size covers both buffers; a buffer that cannot be mapped
    // counts as changed, so its frame passes.
    const bool same = std::memcmp(mapA.data, mapB.data, mapA.size) == 0;
    gst_buffer_unmap(b, &mapB);
    gst_buffer_unmap(a, &mapA);
    return same;
}

}  // namespace

bool FrameGate::admit(GstBuffer* frame) {
    const std::lock_guard lock(mutex_);
    const GstClockTime pts = GST_BUFFER_PTS(frame);
    // The buffer timestamps and refresh_ are both nanoseconds, so they compare directly.
    bool pass = passNext_ || !last_ || !GST_CLOCK_TIME_IS_VALID(pts) ||
                !GST_CLOCK_TIME_IS_VALID(lastPts_) || pts < lastPts_ ||
                pts - lastPts_ >= static_cast<GstClockTime>(refresh_.count());
    if (!pass) {
        // A changed frame waits while the frame rate is capped; the first frame after
        // the cap differs from the last one that went on, so no change is lost.
        const bool tooSoon = GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(lastPts_) &&
                             pts - lastPts_ < static_cast<GstClockTime>(minInterval_.count());
        pass = !tooSoon && !samePixels(frame, last_.get());
    }
    if (pass) {
        passNext_ = false;
        last_.reset(gst_buffer_ref(frame));
        lastPts_ = pts;
    }
    return pass;
}

void FrameGate::setMaxFramesPerSecond(int fps) {
    const std::lock_guard lock(mutex_);
    // For example, 5 fps gives 200 ms between changed frames; zero or a negative fps removes the
    // cap.
    minInterval_ = fps > 0 ? std::chrono::nanoseconds(std::chrono::seconds(1)) / fps
                           : std::chrono::nanoseconds(0);
}

void FrameGate::passNext() {
    const std::lock_guard lock(mutex_);
    passNext_ = true;
}

}  // namespace quorva::livekit::media
