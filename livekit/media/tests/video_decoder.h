// Decodes a screen stream's RTP into RGB frames and looks at their pixels: what capture
// tests compare with what they put on the screen.
#pragma once

#include "gst_handles.h"
#include "rtp_stream.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace quorva::livekit::media {

using namespace std::chrono_literals;

// Channels are ints so the differences with decoded bytes in frameShowing can go negative before
// std::abs.
struct Rgb {
    int r, g, b;
};

/// Decodes the stream's RTP (through an appsrc outlet, as the publisher gets it) into RGB
/// frames.
class Decoder {
public:
    // Builds a decoding pipeline from the stream's RTP caps and hands its appsrc to the stream as
    // the outlet. RGBx gives four bytes per pixel for frameShowing's indexing, and the appsink
    // keeps at most two buffers and drops older ones, so a pulled sample is a recent frame rather
    // than a backlog.
    explicit Decoder(RtpStream& stream) {
        const QString description =
            QStringLiteral(
                "appsrc name=in is-live=true format=time do-timestamp=true caps=\"%1\" ! "
                "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=RGBx ! "
                "appsink name=out sync=false max-buffers=2 drop=true")
                .arg(stream.rtpCaps());
        GError* raw = nullptr;
        // gst_object_ref_sink takes over the floating reference, so pipeline_ owns the pipeline.
        pipeline_.reset(GST_ELEMENT(
            gst_object_ref_sink(gst_parse_launch(description.toUtf8().constData(), &raw))));
        const gst::GErrorPtr error(raw);
        EXPECT_FALSE(error) << (error ? error->message : "");
        in_.reset(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "in"));
        out_.reset(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "out"));
        gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
        stream.setOutlet(in_.get());
    }
    // Brings the pipeline to NULL before the member handles drop their references.
    ~Decoder() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

    /// Waits up to `timeout` for a decoded frame whose pixel at (x, y) is near `colour`.
    /// Returns the frame's size when one came, none otherwise.
    std::optional<QSize> frameShowing(int x, int y, Rgb colour, std::chrono::milliseconds timeout,
                                      QSize* lastSize = nullptr) {
        QElapsedTimer clock;
        clock.start();
        // Pulls in slices of up to 100 ms until the deadline, so the last pull can end up to 100
        // ms past timeout.
        while (clock.elapsed() < timeout.count()) {
            const gst::GstSamplePtr sample(
                gst_app_sink_try_pull_sample(GST_APP_SINK(out_.get()), 100 * GST_MSECOND));
            if (!sample) {
                continue;
            }
            const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
            int width = 0;
            int height = 0;
            gst_structure_get_int(caps, "width", &width);
            gst_structure_get_int(caps, "height", &height);
            if (lastSize) {
                *lastSize = {width, height};
            }
            // A frame too small for the point is skipped, after lastSize has already been updated.
            if (x >= width || y >= height) {
                continue;
            }
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample.get());
            if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                continue;
            }
            // RGBx rows are width * 4 bytes, already a multiple of 4, so the rounding changes
            // nothing: a width of 640 gives a stride of 2560.
            const int stride = ((width * 4) + 3) & ~3;
            const guint8* pixel = map.data + static_cast<std::size_t>(y) * stride + x * 4;
            // Bytes 0, 1 and 2 are R, G and B in RGBx; each must be within 47 of the target, which
            // leaves room for VP8's lossy coding.
            const bool near = std::abs(pixel[0] - colour.r) < 48 &&
                              std::abs(pixel[1] - colour.g) < 48 &&
                              std::abs(pixel[2] - colour.b) < 48;
            gst_buffer_unmap(buffer, &map);
            // The first matching frame wins; a frame that does not match is dropped and the next
            // one pulled.
            if (near) {
                return QSize(width, height);
            }
        }
        return std::nullopt;
    }

private:
    gst::GstElementPtr pipeline_;
    gst::GstElementPtr in_;
    gst::GstElementPtr out_;
};

inline constexpr Rgb pureRed{255, 0, 0};
inline constexpr Rgb pureGreen{0, 255, 0};
inline constexpr Rgb pureBlue{0, 0, 255};
inline constexpr Rgb pureWhite{255, 255, 255};

/// Expects the quadrant pattern in frames of `size`.
inline void expectQuadrants(Decoder& decoder, QSize size) {
    // Samples the centre of each quadrant: for 1728 x 1080 the points are (432, 270), (1296, 270),
    // (432, 810) and (1296, 810). The first wait is 10 s to cover start-up, and each check pulls
    // frames of its own and also needs them to be of `size`.
    const int w = size.width();
    const int h = size.height();
    EXPECT_EQ(decoder.frameShowing(w / 4, h / 4, pureRed, 10s), size) << "top left";
    EXPECT_EQ(decoder.frameShowing(3 * w / 4, h / 4, pureGreen, 5s), size) << "top right";
    EXPECT_EQ(decoder.frameShowing(w / 4, 3 * h / 4, pureBlue, 5s), size) << "bottom left";
    EXPECT_EQ(decoder.frameShowing(3 * w / 4, 3 * h / 4, pureWhite, 5s), size) << "bottom right";
}

}  // namespace quorva::livekit::media
