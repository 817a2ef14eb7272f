// The exception the media side of the LiveKit client throws.
#pragma once

#include <stdexcept>

namespace quorva::livekit::media {

/// Capture or encoding cannot start: no such screen, no input device, a GStreamer element
/// missing or a pipeline that refused to run. what() says which in words a person can use.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quorva::livekit::media
