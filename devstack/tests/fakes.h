// Stand-ins for the WebSocket and the WebRTC transports, for unit tests and the fuzz
// target. The interop tests cover the real ones with the official SDKs.
#pragma once

#include "rtc/peer_transport.h"
#include "rtc/signal_channel.h"

#include <livekit_rtc.pb.h>

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace quorva::devstack::test {

/// What a fake signalling socket saw; outlives the socket (and its participant).
struct SignalRecord {
    std::vector<QByteArray> sent;
    std::optional<SignalCloseReason> closedWith;

    /// The sent frames, decoded.
    std::vector<livekit::SignalResponse> responses() const {
        std::vector<livekit::SignalResponse> decoded;
        for (const QByteArray& frame : sent) {
            livekit::SignalResponse response;
            response.ParseFromArray(frame.constData(), static_cast<int>(frame.size()));
            decoded.push_back(response);
        }
        return decoded;
    }
};

/// Records what the server sends; tests push frames in with receive().
class FakeSignalChannel : public SignalChannel {
public:
    std::shared_ptr<SignalRecord> record = std::make_shared<SignalRecord>();

    void send(const QByteArray& frame) override { record->sent.push_back(frame); }
    void close(SignalCloseReason reason) override {
        if (!record->closedWith) {
            record->closedWith = reason;
            emit closed();
        }
    }
    void receive(const QByteArray& frame) { emit frameReceived(frame); }
};

/// Stands for the media of one publisher section.
struct FakeFeed : MediaFeed {
    FakeFeed(QString mid, MediaKind kind) : mid(std::move(mid)), kind(kind) {}
    QString mid;
    MediaKind kind;
};

/// Answers offers at once with a fixed SDP and records sent data and forwarded tracks.
class FakeTransport : public PeerTransport {
public:
    explicit FakeTransport(PeerRole role) : role(role) {}

    PeerRole role;
    std::vector<std::pair<DataChannelKind, QByteArray>> sentData;
    std::vector<IceCandidate> remoteCandidates;
    int offers = 0;
    /// What applyOffer() answers with.
    QString answerSdp = QStringLiteral("v=0 fake answer");

    void createOffer() override {
        emit localOffer(iceRestartAsked ? QStringLiteral("v=0 fake offer, ICE restarted")
                                        : QStringLiteral("v=0 fake offer"),
                        ++offers);
        iceRestartAsked = false;
    }
    void restartIce() override { iceRestartAsked = true; }
    void applyAnswer(const QString&) override {}
    void applyOffer(const QString&, quint32 id) override { emit localAnswer(answerSdp, id); }
    void addRemoteCandidate(const IceCandidate& candidate) override {
        remoteCandidates.push_back(candidate);
    }
    void sendData(DataChannelKind kind, const QByteArray& message) override {
        sentData.emplace_back(kind, message);
    }
    std::shared_ptr<MediaFeed> mediaFeed(const QString& mid, MediaKind kind) override {
        return std::make_shared<FakeFeed>(mid, kind);
    }
    void addForwardedTrack(const ForwardedTrack& track) override {
        forwarded.push_back(track);
        mids[QStringLiteral("t%1").arg(++sections).toStdString()] = track.trackSid.toStdString();
    }
    void removeForwardedTrack(const QString& trackSid) override {
        removed.push_back(trackSid);
        std::erase_if(forwarded, [&](const ForwardedTrack& t) { return t.trackSid == trackSid; });
        std::erase_if(mids,
                      [&](const auto& entry) { return entry.second == trackSid.toStdString(); });
    }
    std::map<std::string, std::string> forwardedTrackMids() const override { return mids; }
    qint64 unsentDataBytes() const override { return unsentBytes; }
    void setUnsentDataLowMark(qint64 bytes) override { unsentLowMark = bytes; }
    void pauseDataReading(bool paused) override { readingPaused = paused; }

    /// Tracks sent now, and the sids of those stopped.
    std::vector<ForwardedTrack> forwarded;
    std::vector<QString> removed;
    std::map<std::string, std::string> mids;
    int sections = 0;
    /// Whether the next offer restarts ICE.
    bool iceRestartAsked = false;
    /// What unsentDataBytes() reports.
    qint64 unsentBytes = 0;
    qint64 unsentLowMark = 0;
    /// Whether the room holds this (publisher) transport's incoming data back.
    bool readingPaused = false;

    /// The receiver caught up: its unsent data drops to `bytes`.
    void drainTo(qint64 bytes) {
        unsentBytes = bytes;
        emit unsentDataLow();
    }

    void receiveData(DataChannelKind kind, const QByteArray& message) {
        emit dataReceived(kind, message);
    }
    void connectNow() { emit stateChanged(TransportState::connected); }
};

}  // namespace quorva::devstack::test
