// Skips screen frames that show nothing new, so a still screen costs almost no encoding.
#pragma once

#include "gst_handles.h"

#include <chrono>
#include <mutex>

namespace quorva::livekit::media {

/// Decides frame by frame whether a raw video frame goes on to the encoder: it does when
/// its pixels differ from the last frame that went on, when a key frame was asked for
/// since, when `refresh` has passed (by the frames' timestamps) since the last frame
/// that went on, and always for the first frame. Receivers joining late and lost packets
/// are thus repaired within `refresh` even on a screen that never changes.
/// Thread: admit() on the streaming thread; passNext() from any thread.
class FrameGate {
public:
    explicit FrameGate(std::chrono::milliseconds refresh) : refresh_(refresh) {}

    /// True when `frame` is to be encoded; it then becomes the frame later ones are
    /// compared with.
    bool admit(GstBuffer* frame);
    /// The next frame goes on whatever it shows.
    void passNext();
    /// Changed frames go on at most this often (by their timestamps; measured from the
    /// last frame that went on); 0: as often as they come. Key-frame requests and the
    /// refresh still pass. Thread: any.
    void setMaxFramesPerSecond(int fps);

private:
    std::mutex mutex_;
    std::chrono::nanoseconds refresh_;
    std::chrono::nanoseconds minInterval_{0};
    gst::GstBufferPtr last_;
    GstClockTime lastPts_ = GST_CLOCK_TIME_NONE;
    bool passNext_ = true;
};

}  // namespace quorva::livekit::media
