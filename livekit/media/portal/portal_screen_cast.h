// A screen-cast session of the desktop portal (org.freedesktop.portal.ScreenCast): the
// person picks a monitor in the system's own dialog, and the portal hands out a PipeWire
// node that shows it. The way to capture a Wayland desktop.
#pragma once

#include <QRect>
#include <QString>

#include <memory>
#include <vector>

namespace quorva::livekit::media::portal {

/// What a refused portal dialog throws (as MediaError's text): the person chose not to
/// share. The start screen turns it into its own help text.
inline constexpr char shareDeclined[] = "screen_share_declined";

/// One monitor of a running cast.
struct CastStream {
    quint32 nodeId = 0;  ///< the PipeWire node that carries its frames
    QRect area;          ///< its place on the desktop and its size (compositor pixels)
};

/// A started cast on a connection of its own to the session bus: ending the session (or the
/// connection) ends the cast. Thread: any, one at a time.
class ScreenCastSession {
public:
    /// Opens a session for one monitor with the cursor drawn into the frames, and starts it.
    /// `restoreToken` (from an earlier session, may be empty) lets the portal skip its
    /// dialog; otherwise this blocks until the person answered it. Throws MediaError:
    /// shareDeclined when the person refused, a readable text when there is no portal.
    static std::unique_ptr<ScreenCastSession> start(const QString& restoreToken);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    const std::vector<CastStream>& streams() const;
    /// The token for the next session (empty when the portal gave none).
    const QString& restoreToken() const;
    /// A new connection to the PipeWire daemon that sees only this cast's nodes; the
    /// caller owns the descriptor. Throws MediaError.
    int openPipeWireRemote();

private:
    struct Private;
    explicit ScreenCastSession(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d_;
};

}  // namespace quorva::livekit::media::portal
