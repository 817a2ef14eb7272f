#include "webrtc/ice_receipts.h"

#include <nice/agent.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>

namespace quorva::devstack {

namespace {

/// webrtcbin bundles everything on one ICE stream, whose libnice id it does not expose:
/// the ids are counted from 1 and a PeerConnection here makes very few.
constexpr guint maxIceStreams = 8;

std::optional<std::chrono::system_clock::time_point> lastDatagramAt(int fd) {
    timeval stamp{};
    if (ioctl(fd, SIOCGSTAMP, &stamp) != 0) {
        return std::nullopt;  // nothing read yet
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::microseconds(stamp.tv_usec)));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> lastIceReceipt(GObject* niceAgent) {
    if (!niceAgent || !NICE_IS_AGENT(niceAgent)) {
        return std::nullopt;
    }
    std::optional<std::chrono::system_clock::time_point> latest;
    for (guint stream = 1; stream <= maxIceStreams; ++stream) {
        GPtrArray* sockets = nice_agent_get_sockets(NICE_AGENT(niceAgent), stream, 1);
        if (!sockets) {
            continue;
        }
        for (guint i = 0; i < sockets->len; ++i) {
            const auto at =
                lastDatagramAt(g_socket_get_fd(G_SOCKET(g_ptr_array_index(sockets, i))));
            if (at && (!latest || *at > *latest)) {
                latest = at;
            }
        }
        g_ptr_array_unref(sockets);
    }
    return latest;
}

}  // namespace quorva::devstack
