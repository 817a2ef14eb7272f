// The process's budget of file descriptors, so that a server with many participants can
// raise it and refuse newcomers before it runs out.
#pragma once

#include <cstdint>

namespace quorva::devstack {

/// Raises this process's soft limit of open files to its hard limit (the default soft
/// limit, often 1024, runs out after some dozens of participants). Returns the soft
/// limit in force afterwards.
std::uint64_t raiseOpenFileLimit();

/// The soft limit of open files.
std::uint64_t openFileLimit();

/// How many descriptors this process has open now (Linux: the entries of /proc/self/fd).
std::uint64_t openDescriptorCount();

}  // namespace quorva::devstack
