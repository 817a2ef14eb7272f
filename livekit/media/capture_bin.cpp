/*
 * Wraps a source and a capsfilter in one owned bin whose ghost "src" pad exposes the filtered
 * output, so callers link the whole bin like a single element.
 */
#include "capture_bin.h"

#include "media_error.h"

namespace quorva::livekit::media {

CaptureBin makeCaptureBin(const char* sourceFactory, GstCaps* caps, const char* missing) {
    gst::GstElementPtr bin(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("screen-capture"))));
    GstElement* source = gst_element_factory_make(sourceFactory, nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    // Factory elements start floating; sinking and then unreffing whichever one was made destroys
    // it before the throw.
    if (!source || !filter) {
        if (source) {
            gst_object_unref(gst_object_ref_sink(source));
        }
        if (filter) {
            gst_object_unref(gst_object_ref_sink(filter));
        }
        throw MediaError(missing);
    }
    gst_bin_add_many(GST_BIN(bin.get()), source, filter, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_element_link(source, filter);
    const gst::GstPadPtr pad(gst_element_get_static_pad(filter, "src"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", pad.get()));
    return {std::move(bin), source};
}

}  // namespace quorva::livekit::media
