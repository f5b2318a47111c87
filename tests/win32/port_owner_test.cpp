/*
 * Checks how a listening port is attributed relative to a process id: ours when that process or a
 * descendant listens on it, other when somebody else does, nobody when there is no listener. The
 * tests open real listeners in this process and in a helper child. The answer depends on the
 * system naming socket owners, so owners_named probes that first, and where it does not the
 * affected tests check the refusal and skip.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, the IP helper after both.
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/win32/processes.hpp"
#include "platform/win32/text.hpp"
#include "socket_support.hpp"
#include "support.hpp"

namespace veltara::win32_tests {
namespace {

using namespace std::chrono_literals;
using platform::PortOwner;
using platform::win32::Win32Processes;

const long kSelf = static_cast<long>(GetCurrentProcessId());

// The owner the system's table gives a listener of ours; nothing when the table does not list it.
std::optional<DWORD> reported_owner(int port) {
  // 64 KiB hold about 2730 rows of 24 bytes. A larger table makes the call fail, which counts as
  // no owner reported.
  std::vector<unsigned char> buffer(1 << 16);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) !=
      NO_ERROR) {
    return std::nullopt;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    // The row keeps the port in network byte order in the low 16 bits: 8080, 0x1F90, reads as
    // 0x901F until ntohs swaps it. The cast drops the upper half, which may hold anything.
    if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) {
      return table->table[i].dwOwningPid;
    }
  }
  return std::nullopt;
}

// Whether the system names the owners of listening sockets (Wine names none: pid 0).
bool owners_named() {
  // Probed on the first call and remembered. A failed table read gives an empty optional, which is
  // unequal to our id and so counts as not named.
  static const bool named = [] {
    Listener probe("127.0.0.1");
    return reported_owner(probe.port()) == GetCurrentProcessId();
  }();
  return named;
}

// Where the system cannot name owners, a listener is never taken for ours: the test checks that
// much and says so.
#define SKIP_UNLESS_OWNERS_NAMED(verdict)                                                    \
  if (!owners_named()) {                                                                     \
    EXPECT_EQ(verdict, PortOwner::other);                                                    \
    GTEST_SKIP() << "GetExtendedTcpTable names no owner for listening sockets here (Wine "   \
                    "reports pid 0): only the refusal of an unknown owner could be checked"; \
  }

TEST(Win32PortOwner, OurOwnLoopbackListenersInEitherFamilyAreOurs) {
  // Listeners on the unspecified addresses accept loopback connections too, so they must be
  // recognised as well.
  for (const char* address : {"127.0.0.1", "0.0.0.0", "::1", "::"}) {
    Listener listener(address);
    ASSERT_TRUE(listener.ok()) << address;
    const auto verdict = Win32Processes().loopback_listener(kSelf, listener.port());
    SKIP_UNLESS_OWNERS_NAMED(verdict);
    EXPECT_EQ(verdict, PortOwner::ours) << address;
  }
}

TEST(Win32PortOwner, AClosedPortHasNobody) {
  Listener listener("127.0.0.1");
  ASSERT_TRUE(listener.ok());
  const int port = listener.port();
  listener.close();
  EXPECT_EQ(Win32Processes().loopback_listener(kSelf, port), PortOwner::nobody);
  EXPECT_EQ(Win32Processes().loopback_listener(kSelf, 0), PortOwner::nobody);
  // Outside the 16-bit range. Cut to 16 bits it would become 4464, a port somebody might really be
  // using.
  EXPECT_EQ(Win32Processes().loopback_listener(kSelf, 70000), PortOwner::nobody);
}

TEST(Win32PortOwner, ADescendantsListenerIsOursAndOursIsNotTheDescendants) {
  const TempDir dir;
  const auto file = dir.path() / "port";
  platform::SpawnSpec spec;
  spec.program = helper_program();
  spec.args = {"listen", platform::win32::utf8(file.native())};
  auto child = Win32Processes().spawn(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  // The helper publishes its port after listen has succeeded, so the port is in use once the file
  // appears.
  const auto port = wait_for_file(file, 30s);
  ASSERT_TRUE(port.has_value());
  const long child_pid = (*child)->pid();
  const auto verdict = Win32Processes().loopback_listener(kSelf, std::stoi(*port));
  // The macro below leaves the test at once when owners are not named, so the child has to be
  // ended before it.
  if (!owners_named()) (void)(*child)->kill();
  SKIP_UNLESS_OWNERS_NAMED(verdict);
  EXPECT_EQ(verdict, PortOwner::ours);
  EXPECT_EQ(Win32Processes().loopback_listener(child_pid, std::stoi(*port)), PortOwner::ours);

  Listener ours("127.0.0.1");
  ASSERT_TRUE(ours.ok());
  // Descent counts downwards only: a parent's listener does not belong to its child.
  EXPECT_EQ(Win32Processes().loopback_listener(child_pid, ours.port()), PortOwner::other);
  EXPECT_EQ(Win32Processes().loopback_listener(0, ours.port()), PortOwner::other);
  (void)(*child)->kill();
}

}  // namespace
}  // namespace veltara::win32_tests
