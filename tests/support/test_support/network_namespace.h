// Tests that need a network beyond loopback run inside a network namespace of their own:
// the wrapper script gives it loopback plus a veth pair (10.77.0.1 for the server), so
// nothing the test sends leaves the machine.
#pragma once

namespace quorva::test {

/// Re-executes this program inside the network-namespace wrapper, unless it runs there
/// already. Call first thing in main(), before any thread starts.
void enterNetworkNamespace(int argc, char** argv);

}  // namespace quorva::test
