#include "test_support/network_namespace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quorva::test {

void enterNetworkNamespace(int argc, char** argv) {
    constexpr const char* inside = "QUORVA_LIVEKIT_INTEROP_NETNS";
    if (std::getenv(inside)) {
        return;
    }
    setenv(inside, "1", 1);
    // Leak reports need whole stacks: GLib and GStreamer are built without frame
    // pointers, and their load-time allocations are only recognisable (and suppressed,
    // scripts/lsan.supp) that way.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        setenv("ASAN_OPTIONS", (std::string(asan) + ":fast_unwind_on_malloc=0").c_str(), 1);
    }
    std::vector<char*> args;
    args.push_back(const_cast<char*>(QUORVA_NETNS_RUN));
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execv(QUORVA_NETNS_RUN, args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", QUORVA_NETNS_RUN, std::strerror(errno));
    std::exit(1);
}

}  // namespace quorva::test
