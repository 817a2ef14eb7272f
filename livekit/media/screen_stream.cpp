#include "screen_stream.h"

#include "frame_gate.h"
#include "media_error.h"
#include "video_fit.h"

#include <gst/rtp/gstrtphdrext.h>

#include <QStringList>

#include <algorithm>

namespace quorva::livekit::media {

namespace {

GstPadProbeReturn gateFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* gate = static_cast<std::shared_ptr<FrameGate>*>(data)->get();
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer && !gate->admit(buffer)) {
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

gst::GstElementPtr make(const char* factory, const char* name = nullptr) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element) {
        throw MediaError(std::string("GStreamer's ") + factory + " is not installed");
    }
    return gst::GstElementPtr(GST_ELEMENT(gst_object_ref_sink(element)));
}

/// What the encoder takes: I420 frames of `sizePx`.
gst::GstCapsPtr frameCaps(QSize sizePx) {
    return gst::GstCapsPtr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420",
                                               "width", G_TYPE_INT, sizePx.width(), "height",
                                               G_TYPE_INT, sizePx.height(), "pixel-aspect-ratio",
                                               GST_TYPE_FRACTION, 1, 1, nullptr));
}

}  // namespace

ScreenStream createScreenStream(ScreenCapture& capture, const ScreenShareSettings& settings) {
    ScreenSource source = capture.createSource(settings.sourceId, settings.framesPerSecond);
    const QSize sizePx = fitWithin({source.widthPx, source.heightPx}, settings.maxSizePx);

    gst::GstElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("screen-share"))));
    // The encoder keeps up or frames are dropped here, before any work is spent on them:
    // a late frame is worth less than the next one.
    gst::GstElementPtr queue = make("queue");
    g_object_set(queue.get(), "max-size-buffers", 1U, "max-size-bytes", 0U, "max-size-time",
                 static_cast<guint64>(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue.get()), "leaky", "downstream");
    gst::GstElementPtr convert = make("videoconvert");
    gst::GstElementPtr scale = make("videoscale");
    gst::GstElementPtr size = make("capsfilter");
    g_object_set(size.get(), "caps", frameCaps(sizePx).get(), nullptr);

    gst::GstElementPtr encoder = make("vp8enc", "encoder");
    // Real time; a screen is mostly still, so blocks that hardly change are skipped
    // (static-threshold) and the quantizer may go low for sharp text. The bitrate is a
    // ceiling: constant-bitrate control never pads still content. One thread: libvpx's
    // worker threads wait for each other by spinning, which on a busy machine burns more
    // CPU than the parallel work saves.
    g_object_set(encoder.get(), "deadline", static_cast<gint64>(1), "cpu-used", 12,
                 "target-bitrate", settings.maxBitrate, "static-threshold", 100, "lag-in-frames", 0,
                 "min-quantizer", 2, "max-quantizer", 56, "undershoot", 100, "buffer-size", 1000,
                 "buffer-initial-size", 500, "buffer-optimal-size", 600, "keyframe-max-dist", 3000,
                 "noise-sensitivity", 0, "threads", 1, "token-partitions", 1, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "error-resilient", "default");

    gst::GstElementPtr payloader = make("rtpvp8pay");
    const quint32 ssrc = newSsrc();
    g_object_set(payloader.get(), "pt", static_cast<guint>(vp8PayloadType), "mtu", 1200U, "ssrc",
                 static_cast<guint>(ssrc), nullptr);
    gst_util_set_object_arg(G_OBJECT(payloader.get()), "picture-id-mode", "15-bit");
    // GStreamer's RTP session writes the transport-wide number only into a slot the
    // packet already has: the payloader makes room for it in every packet.
    GstRTPHeaderExtension* transportCc = gst_rtp_header_extension_create_from_uri(transportCcUri);
    if (!transportCc) {
        throw MediaError("GStreamer's rtphdrexttwcc is not installed");
    }
    const gst::GstObjectPtr ownedTransportCc(GST_OBJECT(gst_object_ref_sink(transportCc)));
    gst_rtp_header_extension_set_id(transportCc, transportCcExtensionId);
    g_signal_emit_by_name(payloader.get(), "add-extension", transportCc);
    gst::GstElementPtr sink = make("appsink", "rtp-out");

    GstBin* bin = GST_BIN(pipeline.get());
    for (GstElement* element : {source.element.get(), queue.get(), convert.get(), scale.get(),
                                size.get(), encoder.get(), payloader.get(), sink.get()}) {
        gst_bin_add(bin, GST_ELEMENT(gst_object_ref(element)));
    }
    if (!gst_element_link_many(source.element.get(), queue.get(), convert.get(), scale.get(),
                               size.get(), encoder.get(), payloader.get(), sink.get(), nullptr)) {
        throw MediaError("the screen-share pipeline could not be linked");
    }

    auto gate = std::make_shared<FrameGate>(settings.refresh);
    const gst::GstPadPtr queueOut(gst_element_get_static_pad(queue.get(), "src"));
    gst_pad_add_probe(queueOut.get(), GST_PAD_PROBE_TYPE_BUFFER, &gateFrame,
                      new std::shared_ptr<FrameGate>(gate),
                      [](gpointer data) { delete static_cast<std::shared_ptr<FrameGate>*>(data); });

    const QString caps = QStringLiteral(
                             "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,"
                             "payload=%1,ssrc=(uint)%2,extmap-%3=(string)\"%4\"")
                             .arg(vp8PayloadType)
                             .arg(ssrc)
                             .arg(transportCcExtensionId)
                             .arg(QLatin1String(transportCcUri));
    auto stream = std::make_unique<RtpStream>(std::move(pipeline), caps, gate);
    const int fullFps = settings.framesPerSecond;
    const int ceilingBps = settings.maxBitrate;
    const QSize reducedPx = fitWithin(sizePx, {reducedSizeWidthPx, reducedSizeHeightPx});
    // The elements belong to the stream's pipeline, which outlives its adapter.
    stream->setAdapter([encoder = encoder.get(), size = size.get(), gate, fullFps, ceilingBps,
                        sizePx, reducedPx, reduced = false](int bps) mutable {
        EncodingLevel level = encodingFor(std::min(bps, ceilingBps), fullFps);
        // vp8enc takes a new rate while it runs; constant-bitrate control still never
        // pads a still screen, so the rate stays a ceiling.
        g_object_set(encoder, "target-bitrate", level.bitrateBps, nullptr);
        gate->setMaxFramesPerSecond(level.framesPerSecond < fullFps ? level.framesPerSecond : 0);
        // A screen that already fits the reduced size keeps its own.
        level.reducedSize = level.reducedSize && reducedPx != sizePx;
        if (level.reducedSize != reduced) {
            reduced = level.reducedSize;
            // The scaler and the encoder take the new size from the next frame on; the
            // encoder starts it with a key frame, so receivers follow at once.
            g_object_set(size, "caps", frameCaps(reduced ? reducedPx : sizePx).get(), nullptr);
        }
        return level;
    });
    return {std::move(stream), sizePx};
}

}  // namespace quorva::livekit::media
