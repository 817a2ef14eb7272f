// Runs the interop tests inside a network namespace of their own: loopback plus a veth
// pair (10.77.0.1 for the server, 10.77.0.2 beside it), so the official SDK's ICE finds
// a non-loopback address and no traffic ever leaves the test.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sched.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

bool writeFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file.flush());
}

bool enterNetworkNamespace() {
    if (unshare(CLONE_NEWNET) != 0) {
        // Not privileged: a user namespace of our own grants what the network one needs.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "interop: cannot create a network namespace: %s\n",
                         std::strerror(errno));
            return false;
        }
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            std::fprintf(stderr, "interop: cannot map the user into the namespace\n");
            return false;
        }
    }
    const char* commands[] = {
        "ip link set lo up",
        "ip link add qsveth0 type veth peer name qsveth1",
        "ip addr add 10.77.0.1/24 dev qsveth0",
        "ip addr add 10.77.0.2/24 dev qsveth1",
        "ip link set qsveth0 up",
        "ip link set qsveth1 up",
    };
    for (const char* command : commands) {
        if (std::system(command) != 0) {
            std::fprintf(stderr, "interop: \"%s\" failed\n", command);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no network.
    if (!::testing::GTEST_FLAG(list_tests) && !enterNetworkNamespace()) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
