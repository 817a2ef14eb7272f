#include "portal/portal_screen_capture.h"
#include "capture_bin.h"

#include "media_error.h"
#include "portal/portal_screen_cast.h"

#include <unistd.h>
#include <mutex>

namespace quorva::livekit::media::portal {

namespace {

/// What the capture element keeps alive: the cast and its PipeWire connection.
struct CastHold {
    std::unique_ptr<ScreenCastSession> session;
    int fd = -1;
    ~CastHold() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

QString idOf(const CastStream& stream) {
    return QStringLiteral("pipewire-%1").arg(stream.nodeId);
}

class PortalScreenCapture final : public ScreenCapture {
public:
    explicit PortalScreenCapture(RestoreTokenStore tokens) : tokens_(std::move(tokens)) {}

    std::vector<CaptureScreen> screens() override {
        std::unique_ptr<ScreenCastSession> session = startCast();
        std::vector<CaptureScreen> result;
        for (const CastStream& stream : session->streams()) {
            const QString id = idOf(stream);
            result.push_back(
                {id,
                 QStringLiteral("Screen %1×%2").arg(stream.area.width()).arg(stream.area.height()),
                 stream.area, stream.area.size(), result.empty()});
        }
        const std::scoped_lock lock(mutex_);
        picked_ = std::move(session);  // a former pick that was never captured ends here
        return result;
    }

    ScreenSource createSource(const QString& sourceId, int framesPerSecond) override {
        std::unique_ptr<ScreenCastSession> session;
        {
            const std::scoped_lock lock(mutex_);
            session = std::move(picked_);
        }
        const auto pickedStream = [&]() -> const CastStream* {
            for (const CastStream& stream : session->streams()) {
                if (idOf(stream) == sourceId) {
                    return &stream;
                }
            }
            return nullptr;
        };
        if (!session || !pickedStream()) {
            // Not the cast just listed (or none was): the monitor the person picks now,
            // unasked where the token still holds.
            session = startCast();
        }
        const CastStream stream = pickedStream() ? *pickedStream() : session->streams().front();

        auto hold = std::make_unique<CastHold>();
        hold->fd = session->openPipeWireRemote();
        hold->session = std::move(session);

        // The compositor sends frames as the screen changes, at most as many per second as
        // the stream's negotiated maximum.
        GValue range = G_VALUE_INIT;
        g_value_init(&range, GST_TYPE_FRACTION_RANGE);
        gst_value_set_fraction_range_full(&range, 0, 1, framesPerSecond, 1);
        const gst::GstCapsPtr caps(gst_caps_new_empty_simple("video/x-raw"));
        gst_caps_set_value(caps.get(), "max-framerate", &range);
        g_value_unset(&range);
        CaptureBin capture =
            makeCaptureBin("pipewiresrc", caps.get(),
                           "GStreamer's pipewiresrc is not installed (gstreamer1.0-pipewire)");
        GstElement* source = capture.source;
        const QByteArray node = QByteArray::number(stream.nodeId);
        // The compositor sends a frame only when the screen changes; repeating the last
        // one lets the frame gate's refresh reach late receivers of a still screen. The
        // frames are copied: the compositor reuses its buffers while ours wait in queues.
        g_object_set(source, "fd", hold->fd, "path", node.constData(), "do-timestamp", TRUE,
                     "always-copy", TRUE, "keepalive-time", 500, nullptr);
        // The cast ends with the element that shows it.
        g_object_set_data_full(G_OBJECT(capture.bin.get()), "quorva-screen-cast", hold.release(),
                               [](gpointer data) { delete static_cast<CastHold*>(data); });
        return {std::move(capture.bin), stream.area.width(), stream.area.height()};
    }

private:
    std::unique_ptr<ScreenCastSession> startCast() {
        std::unique_ptr<ScreenCastSession> session = ScreenCastSession::start(tokens_.load());
        tokens_.save(session->restoreToken());
        return session;
    }

    RestoreTokenStore tokens_;
    std::mutex mutex_;
    std::unique_ptr<ScreenCastSession> picked_;
};

}  // namespace

std::unique_ptr<ScreenCapture> createPortalScreenCapture(RestoreTokenStore tokens) {
    return std::make_unique<PortalScreenCapture>(std::move(tokens));
}

}  // namespace quorva::livekit::media::portal
