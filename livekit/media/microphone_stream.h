// The microphone's audio: an input device captured and Opus-encoded.
#pragma once

#include "rtp_stream.h"

#include <QString>

#include <memory>

namespace quorva::livekit::media {

/// RTP payload type of the microphone's Opus packets.
inline constexpr int opusPayloadType = 111;

/// The default input device: PulseAudio's (which PipeWire also serves) when GStreamer
/// has it, else whatever autoaudiosrc finds.
QString defaultMicrophoneSource();

/// Builds (does not start) `sourceDescription` (a gst-launch description of an audio
/// source, e.g. "pulsesrc" or "audiotestsrc is-live=true") -> mono 48 kHz -> a volume
/// named "volume" (muting silences the track) -> Opus -> RTP. Throws MediaError when
/// the description cannot be built. Thread: the Qt thread that will own the stream.
std::unique_ptr<RtpStream> createMicrophoneStream(const QString& sourceDescription);

}  // namespace quorva::livekit::media
