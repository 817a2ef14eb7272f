// webrtcbin in a pipeline of its own, set up and torn down the one way that works for
// every PeerConnection here (the room client's and the development server's).
#pragma once

#include "gst_handles.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace quorva::gst {

/// One entry of a LiveKit join response: its URLs share its credentials.
struct IceServer {
    /// "stun:host:port", "turn:host:port?transport=udp", "turns:host:port".
    QStringList urls;
    QString username;
    QString credential;
};

struct WebRtcBinSettings {
    /// When not empty, the only local addresses ICE gathers from. libnice never gathers
    /// loopback addresses by itself, so a peer on this machine needs 127.0.0.1 here.
    QStringList localAddresses;
    std::vector<IceServer> iceServers;
    /// enableKeepaliveChecks() from the start.
    bool keepaliveChecks = false;
    /// No jitter buffer on received media (a forwarder: the receivers have their own).
    bool zeroLatency = false;
};

/// Owns a pipeline holding one webrtcbin (bundle-policy max-bundle, no ICE-TCP, no UPnP).
/// Errors posted on the pipeline's bus go to `onError` on GStreamer's thread.
/// Thread: construct, start, stop and destroy on one thread.
class WebRtcBin {
public:
    using ErrorHandler = std::function<void(const QString& message, const QString& source)>;

    /// Throws std::runtime_error when GStreamer or webrtcbin is not available. Initialises
    /// GStreamer if the program has not.
    WebRtcBin(const WebRtcBinSettings& settings, ErrorHandler onError);
    ~WebRtcBin();
    WebRtcBin(const WebRtcBin&) = delete;
    WebRtcBin& operator=(const WebRtcBin&) = delete;

    GstElement* pipeline() const { return pipeline_.get(); }
    GstElement* element() const { return webrtc_; }
    /// Local addresses libnice refused (not on this machine).
    const QStringList& refusedAddresses() const { return refusedAddresses_; }
    /// webrtcbin's libnice agent (a NiceAgent), or null when its ICE is not libnice.
    GObjectPtr niceAgent() const;
    /// Connectivity checks as keep-alives (every few seconds) instead of libnice's binding
    /// indications every 25 s. A server that sends no checks of its own (ICE-lite) takes
    /// a connection that carries no media for dead after 15 s without them.
    void enableKeepaliveChecks();

    /// Sets the pipeline playing; false when it cannot start. Connect signals first.
    bool start();
    /// Stops the pipeline and joins GStreamer's threads; no error is reported after it.
    /// Safe to call more than once. Close the data channels before, if wanted.
    void stop();

    /// Links a received pad nobody consumes to a sink of its own: an unlinked pad stops
    /// the bundled transport it shares with the data channels. The sink leaves the
    /// pipeline once the pad is unlinked (webrtcbin drops the track's pad).
    void discardPad(GstPad* pad);

private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    static void onDiscardedPadUnlinked(GstPad* pad, GstPad* sinkPad, gpointer data);

    GstElementPtr pipeline_;
    GstElement* webrtc_ = nullptr;  // owned by pipeline_
    std::unique_ptr<ErrorHandler> onError_;
    QStringList refusedAddresses_;
    bool busHandlerSet_ = false;
    bool stopped_ = false;
    /// Set once stop() begins: discarded pads' sinks are no longer removed one by one.
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

/// A parsed SDP with at least one media section, or null.
SdpMessagePtr parseSdp(const QString& sdp);
QString sdpText(const GstSDPMessage* sdp);
/// The reply of a settled promise, or null with `error` set (also for an error reply).
const GstStructure* promiseReply(GstPromise* promise, QString& error);
/// LiveKit's ICE URL as webrtcbin takes it ("stun://host:port",
/// "turn://user:credential@host:port?transport=udp"), or empty for an unknown scheme.
QString webrtcBinIceUrl(const QString& url, const QString& username, const QString& credential);

}  // namespace quorva::gst
