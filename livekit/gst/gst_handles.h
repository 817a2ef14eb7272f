// Owning wrappers for the GLib and GStreamer objects the WebRTC code creates, so every
// reference taken is released on every path.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace quorva::gst {

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GstPromiseUnref {
    void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
struct SessionDescriptionFree {
    void operator()(GstWebRTCSessionDescription* description) const {
        gst_webrtc_session_description_free(description);
    }
};
struct SdpMessageFree {
    void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GstStructureFree {
    void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GstCapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct GstBufferUnref {
    void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GMainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct GstSampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};

using GstElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using GstBusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using GstObjectPtr = std::unique_ptr<GstObject, GstObjectUnref>;
using GObjectPtr = std::unique_ptr<GObject, GObjectUnref>;
using GstPromisePtr = std::unique_ptr<GstPromise, GstPromiseUnref>;
using SessionDescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionFree>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GstPadPtr = std::unique_ptr<GstPad, GstObjectUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using GstBufferPtr = std::unique_ptr<GstBuffer, GstBufferUnref>;
using GstSamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

}  // namespace quorva::gst
