/*
 * Builds the microphone's RTP pipeline from a textual source description, ending in an appsink
 * named rtp-out, and pairs it with the RTP caps that describe its packets.
 */
#include "microphone_stream.h"

#include "media_error.h"

namespace quorva::livekit::media {

QString defaultMicrophoneSource() {
    // A factory that is found comes back with a reference, which the handle drops.
    const gst::GstObjectPtr pulse(GST_OBJECT(gst_element_factory_find("pulsesrc")));
    return pulse ? QStringLiteral("pulsesrc") : QStringLiteral("autoaudiosrc");
}

std::unique_ptr<RtpStream> createMicrophoneStream(const QString& sourceDescription) {
    // The same SSRC goes into both the payloader and the caps, so the described stream matches the
    // packets.
    const quint32 ssrc = newSsrc();
    // The queue holds at most 200 ms, since GStreamer times are nanoseconds. When it is full it
    // drops the oldest audio, so latency does not grow.
    const QString description =
        QStringLiteral(
            "%1 ! queue max-size-time=200000000 leaky=downstream ! audioconvert ! "
            "audioresample ! audio/x-raw,rate=48000,channels=1 ! volume name=volume ! "
            "opusenc name=encoder audio-type=voice bitrate=32000 ! "
            "rtpopuspay pt=%2 ssrc=%3 ! appsink name=rtp-out")
            .arg(sourceDescription)
            .arg(opusPayloadType)
            .arg(ssrc);
    GError* raw = nullptr;
    GstElement* parsed = gst_parse_launch_full(description.toUtf8().constData(), nullptr,
                                               GST_PARSE_FLAG_FATAL_ERRORS, &raw);
    const gst::GErrorPtr error(raw);
    gst::GstElementPtr pipeline(parsed ? GST_ELEMENT(gst_object_ref_sink(parsed)) : nullptr);
    if (!pipeline || error) {
        throw MediaError("the microphone pipeline cannot be built: " +
                         std::string(error ? error->message : "unknown error"));
    }
    // Opus over RTP always declares two channels, even for this mono stream.
    const QString caps = QStringLiteral(
                             "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                             "encoding-params=(string)2,payload=%1,ssrc=(uint)%2")
                             .arg(opusPayloadType)
                             .arg(ssrc);
    return std::make_unique<RtpStream>(std::move(pipeline), caps);
}

}  // namespace quorva::livekit::media
