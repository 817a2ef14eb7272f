#pragma once

// Stand-ins for the WebSocket and the WebRTC transports, for unit tests and the fuzz
// target. The interop tests cover the real ones with the official SDKs.
#include "../rtc/peer_transport.h"
#include "../rtc/signal_channel.h"

#include <livekit_rtc.pb.h>

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace quorva::devstack::testing {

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

/// Answers offers at once with a fixed SDP and records sent data.
class FakeTransport : public PeerTransport {
public:
    explicit FakeTransport(PeerRole role) : role(role) {}

    PeerRole role;
    std::vector<std::pair<DataChannelKind, QByteArray>> sentData;
    std::vector<IceCandidate> remoteCandidates;
    int offers = 0;
    /// What applyOffer() answers with.
    QString answerSdp = QStringLiteral("v=0 fake answer");

    void createOffer() override { emit localOffer(QStringLiteral("v=0 fake offer"), ++offers); }
    void applyAnswer(const QString&) override {}
    void applyOffer(const QString&, quint32 id) override { emit localAnswer(answerSdp, id); }
    void addRemoteCandidate(const IceCandidate& candidate) override {
        remoteCandidates.push_back(candidate);
    }
    void sendData(DataChannelKind kind, const QByteArray& message) override {
        sentData.emplace_back(kind, message);
    }
    void receiveData(DataChannelKind kind, const QByteArray& message) {
        emit dataReceived(kind, message);
    }
    void connectNow() { emit stateChanged(TransportState::Connected); }
};

}  // namespace quorva::devstack::testing
