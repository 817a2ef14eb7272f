// The part every screen capture shares: a source element followed by a capsfilter, in a
// bin whose "src" pad gives the filtered frames.
#pragma once

#include "gst_handles.h"

#include <gst/gst.h>

namespace quorva::livekit::media {

struct CaptureBin {
    gst::GstElementPtr bin;
    /// Owned by the bin; the caller sets its properties.
    GstElement* source = nullptr;
};

/// A bin named "screen-capture" with `sourceFactory` linked into a capsfilter on `caps`.
/// Throws MediaError(`missing`) when either element is not installed.
CaptureBin makeCaptureBin(const char* sourceFactory, GstCaps* caps, const char* missing);

}  // namespace quorva::livekit::media
