// Interop test entry. Each run re-executes itself inside the development server's
// network namespace wrapper (netns-run.sh: loopback plus a veth pair, 10.77.0.1 for the
// server), so the official SDK's ICE finds a non-loopback address and no traffic leaves
// the test. Then the Qt event loop and GStreamer are set up once for every test.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kInsideVariable = "QUORVA_LIVEKIT_INTEROP_NETNS";

[[noreturn]] void reexecInNamespace(int argc, char** argv) {
    setenv(kInsideVariable, "1", 1);
    std::vector<char*> args;
    args.push_back(const_cast<char*>(QUORVA_NETNS_RUN));
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execv(QUORVA_NETNS_RUN, args.data());
    std::fprintf(stderr, "interop: cannot run %s: %s\n", QUORVA_NETNS_RUN, std::strerror(errno));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> original(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no network.
    if (!::testing::GTEST_FLAG(list_tests) && !std::getenv(kInsideVariable)) {
        reexecInNamespace(static_cast<int>(original.size()), original.data());
    }
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
