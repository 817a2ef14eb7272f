// libFuzzer target: what the server does with outside bytes. The first byte picks the
// door; the rest arrives there:
//   0  a signalling frame from a participant (a SignalRequest, or not)
//   1  a data packet on a participant's reliable channel
//   2  a data packet on its lossy channel
//   3  an HTTP request head
//   4  an access token
// Each input meets a fresh room with three participants, on fake transports.
#include "http/http_message.h"
#include "rtc/access_token.h"
#include "rtc/room.h"
#include "tests/fakes.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

namespace {

using namespace quorva::devstack;
using test::FakeSignalChannel;
using test::FakeTransport;

struct Member {
    FakeSignalChannel* channel = nullptr;
    FakeTransport* publisher = nullptr;
};

Member join(Room& room, const char* identity, int number) {
    AccessClaims claims;
    claims.identity = identity;
    claims.video.roomJoin = true;
    claims.video.room = "fuzz";
    Member member;
    auto signal = std::make_unique<FakeSignalChannel>();
    member.channel = signal.get();
    auto factory = [&member](PeerRole role) {
        auto transport = std::make_unique<FakeTransport>(role);
        if (role == PeerRole::publisher) {
            member.publisher = transport.get();
        }
        return transport;
    };
    room.join(std::make_unique<Participant>(
        QStringLiteral("PA_%1").arg(number), claims, ClientDetails{}, std::move(signal), factory,
        SignalTiming{}, [] { return std::chrono::system_clock::now(); }));
    return member;
}

void ensureApplication() {
    static int argc = 1;
    static char name[] = "devstack_signal_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("quorva.*=false"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ensureApplication();
    if (size < 1) {
        return 0;
    }
    const QByteArray payload(reinterpret_cast<const char*>(data + 1),
                             static_cast<qsizetype>(size - 1));
    switch (data[0] % 5) {
        case 3:
            parseRequestHead(payload, 16 * 1024, 1024 * 1024);
            return 0;
        case 4: {
            const ApiCredentials credentials{QStringLiteral("key"), QByteArray("secret")};
            verifyAccessToken(payload.toStdString(), credentials, std::chrono::system_clock::now());
            return 0;
        }
        default:
            break;
    }
    Room room(QStringLiteral("fuzz"), QStringLiteral("RM_fuzz"), ServerDetails{}, SignalTiming{},
              [] { return std::chrono::system_clock::now(); });
    const Member alice = join(room, "alice", 1);
    join(room, "bob", 2);
    join(room, "carol", 3);
    switch (data[0] % 5) {
        case 0:
            alice.channel->receive(payload);
            break;
        case 1:
            alice.publisher->receiveData(DataChannelKind::reliable, payload);
            break;
        default:
            alice.publisher->receiveData(DataChannelKind::lossy, payload);
            break;
    }
    // Departures are handled on the next turn of the event loop.
    QCoreApplication::processEvents();
    return 0;
}
