// The screen-share video: one screen captured, scaled and VP8-encoded for real time.
#pragma once

#include "rtp_stream.h"
#include "screen_capture.h"

#include <QSize>
#include <QString>

#include <chrono>
#include <memory>

namespace quorva::livekit::media {

struct ScreenShareSettings {
    QString sourceId;
    int framesPerSecond = 30;
    /// The frames are scaled down to fit (keeping the aspect ratio), never up.
    QSize maxSizePx{1920, 1080};
    int maxBitrate = 5'000'000;
    /// An unchanged screen is encoded again at least this often.
    std::chrono::milliseconds refresh{1'000};
};

struct ScreenStream {
    std::unique_ptr<RtpStream> stream;
    QSize sizePx;  ///< the size of the encoded frames
};

/// RTP payload type of the screen's VP8 packets.
inline constexpr int vp8PayloadType = 96;
/// The one-byte header extension that carries each packet's transport-wide sequence
/// number, and its id in the packets and in the publisher's offer (browsers use 3 too).
inline constexpr const char* transportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr int transportCcExtensionId = 3;

/// Builds (does not start) capture -> skip unchanged frames -> I420 -> scale -> VP8
/// (real time, screen content, the bitrate as a ceiling) -> RTP whose packets have a
/// slot for the transport-wide sequence number (the caps name it as `extmap-3`; the
/// sending RTP session fills it in). Throws MediaError.
/// Thread: the Qt thread that will own the stream.
ScreenStream createScreenStream(ScreenCapture& capture, const ScreenShareSettings& settings);

}  // namespace quorva::livekit::media
