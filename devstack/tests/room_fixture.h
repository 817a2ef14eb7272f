// A room with participants on fake transports, for the room's unit tests.
#pragma once

#include "rtc/room.h"
#include "tests/fakes.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorva::devstack::test {

// One QCoreApplication for the whole test binary, created on the first call. argc and argv are
// static because Qt needs them to stay valid for the application's lifetime.
inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "devstack_rtc_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Encodes a request as the binary protobuf frame that a fake socket hands to the room.
inline QByteArray frameOf(const livekit::SignalRequest& request) {
    return QByteArray::fromStdString(request.SerializeAsString());
}

// The test's handles on one joined participant. The raw pointers refer to fakes owned through the
// participant inside the room, while the shared record outlives the socket so responses can still
// be read after a close.
struct Member {
    std::string sid;
    FakeSignalChannel* channel = nullptr;  // gone once the participant left
    std::shared_ptr<test::SignalRecord> signal;
    FakeTransport* publisher = nullptr;
    FakeTransport* subscriber = nullptr;

    // Collects every ParticipantInfo about identity from the updates sent to this member, in
    // arrival order, so a test can read that participant's state history.
    std::vector<livekit::ParticipantInfo> updatesAbout(const std::string& identity) const {
        std::vector<livekit::ParticipantInfo> infos;
        for (const auto& response : signal->responses()) {
            if (response.has_update()) {
                for (const auto& info : response.update().participants()) {
                    if (info.identity() == identity)
                        infos.push_back(info);
                }
            }
        }
        return infos;
    }
    // The payloads the room sent over this member's subscriber transport, without the channel
    // kind.
    std::vector<QByteArray> dataSent() const {
        std::vector<QByteArray> data;
        for (const auto& [kind, bytes] : subscriber->sentData)
            data.push_back(bytes);
        return data;
    }
};

class RoomTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // Builds claims that allow joining room "r1", lets edit change them, and gives the room a
    // Participant whose sid is "PA_" plus the identity plus a running count. A rejoin under the
    // same identity therefore gets a new sid. The factory fills the member's transport pointers by
    // role as the participant creates them.
    Member join(const std::string& identity, std::function<void(AccessClaims&)> edit = {}) {
        AccessClaims claims;
        claims.identity = identity;
        claims.name = identity + " name";
        claims.video.roomJoin = true;
        claims.video.room = "r1";
        if (edit)
            edit(claims);
        Member member;
        auto signal = std::make_unique<FakeSignalChannel>();
        member.channel = signal.get();
        member.signal = signal->record;
        auto factory = [&member](PeerRole role) {
            auto transport = std::make_unique<FakeTransport>(role);
            (role == PeerRole::publisher ? member.publisher : member.subscriber) = transport.get();
            return transport;
        };
        ClientDetails client{2, {livekit::ClientInfo::CAP_COMPRESSION_DEFLATE_RAW}, autoSubscribe};
        auto participant = std::make_unique<Participant>(
            QStringLiteral("PA_%1%2").arg(QString::fromStdString(identity)).arg(++joins), claims,
            client, std::move(signal), factory, timing, [this] { return now; });
        member.sid = participant->sid().toStdString();
        participant->setDataMarks(dataHighMark, dataLowMark);
        room.join(std::move(participant));
        return member;
    }

    // Runs the queued Qt events once, so work the room has posted takes effect.
    void settle() { QCoreApplication::processEvents(); }

    /// Three participants under back-pressure marks of 1000 and 400 unsent bytes.
    struct HeldBackTrio {
        Member alice;
        Member bob;
        Member carol;
        livekit::DataPacket packet;  ///< a small user packet

        void aliceSends() const {
            alice.publisher->receiveData(DataChannelKind::reliable,
                                         QByteArray::fromStdString(packet.SerializeAsString()));
        }
    };
    // The marks must be set before the joins, because each join passes them to its participant
    // through setDataMarks.
    HeldBackTrio joinHeldBackTrio() {
        dataHighMark = 1000;
        dataLowMark = 400;
        // Clauses of a braced initializer are evaluated left to right, so alice, bob and carol
        // join in that order.
        HeldBackTrio trio{join("alice"), join("bob"), join("carol"), {}};
        trio.packet.mutable_user()->set_payload("chunk");
        return trio;
    }

    int joins = 0;
    /// The next participants' back-pressure marks (0: none).
    qint64 dataHighMark = 0;
    qint64 dataLowMark = 0;
    /// Whether the next participants join with auto_subscribe.
    bool autoSubscribe = true;
    /// The participants' timing; a test may shorten it before joining.
    SignalTiming timing;
    /// The room's clock; tests move it.
    TimePoint now = std::chrono::system_clock::now();
    // The participants get the fixture's timing, but the room gets a default SignalTiming. Both
    // read the same now, so moving it moves every clock at once.
    Room room{QStringLiteral("r1"), QStringLiteral("RM_r1"), ServerDetails{}, SignalTiming{},
              [this] { return now; }};
};

}  // namespace quorva::devstack::test
