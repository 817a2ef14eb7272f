/*
 * Reads the process's RLIMIT_NOFILE limits and, where it can, raises the soft limit to the hard
 * limit. It also counts the descriptors now open by listing /proc/self/fd. Every failed query
 * gives 0.
 */
#include "http/descriptors.h"

#include <QDir>

#include <sys/resource.h>

namespace quorva::devstack {

std::uint64_t raiseOpenFileLimit() {
    rlimit limit{};
    // If the limits can't be read, the result is 0. No attempt is made to raise them.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // When setrlimit fails, `limit` keeps the old values, so the unchanged soft limit is
        // returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur;
}

std::uint64_t openFileLimit() {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

std::uint64_t openDescriptorCount() {
    // The listing itself holds one descriptor while it runs; "." and ".." are filtered.
    const auto entries = QDir(QStringLiteral("/proc/self/fd"))
                             .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // One entry is the listing's own descriptor, so 12 entries give 11. An unreadable or empty
    // directory gives 0 instead of wrapping below zero.
    return entries.isEmpty() ? 0 : static_cast<std::uint64_t>(entries.size() - 1);
}

}  // namespace quorva::devstack
