#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <windows.h>
// The IP helper after both.
#include <iphlpapi.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/win32/process_table.hpp"
#include "platform/win32/processes.hpp"

// The owner of a listening loopback port, for the trust check (GetExtendedTcpTable).
namespace veltara::platform::win32 {
namespace {

// One address family's listening TCP sockets with their owners; nothing when it cannot be read.
std::optional<std::vector<unsigned char>> listener_table(ULONG family) {
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                         family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(size + 4096);  // grows between the calls when sockets open
  }
  return std::nullopt;
}

// Whether a connection to 127.0.0.1 or localhost reaches an IPv6 listener's address.
bool loopback_reachable_v6(const unsigned char* address) {
  static constexpr unsigned char kAny[16] = {};
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char kMappedLoopback[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                                        0, 0, 0xff, 0xff, 127, 0, 0, 1};
  for (const auto* reachable : {kAny, kLoopback, kMappedLoopback}) {
    if (std::memcmp(address, reachable, 16) == 0) return true;
  }
  return false;
}

// The owners of the listeners on a port (network order) that a loopback connection reaches;
// nothing when a table could not be read.
std::optional<std::vector<DWORD>> loopback_owners(u_short port) {
  const auto v4 = listener_table(AF_INET);
  const auto v6 = listener_table(AF_INET6);
  if (!v4 || !v6) return std::nullopt;
  std::vector<DWORD> owners;
  if (!v4->empty()) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      if (static_cast<u_short>(row.dwLocalPort) != port) continue;
      const DWORD address = ntohl(row.dwLocalAddr);
      if (address == INADDR_ANY || address == INADDR_LOOPBACK) owners.push_back(row.dwOwningPid);
    }
  }
  if (!v6->empty()) {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      if (static_cast<u_short>(row.dwLocalPort) == port && loopback_reachable_v6(row.ucLocalAddr)) {
        owners.push_back(row.dwOwningPid);
      }
    }
  }
  return owners;
}

}  // namespace

PortOwner Win32Processes::loopback_listener(long pid, int port) {
  if (port <= 0 || port > 65535) return PortOwner::nobody;
  const auto owners = loopback_owners(htons(static_cast<u_short>(port)));
  if (!owners) return PortOwner::other;  // a listener we cannot see could be anyone's
  if (owners->empty()) return PortOwner::nobody;
  const auto ours = process_tree(snapshot_processes(), static_cast<unsigned long>(pid));
  for (const DWORD owner : *owners) {
    if (pid <= 0 || owner == 0 || ours.count(owner) == 0) return PortOwner::other;
  }
  return PortOwner::ours;
}

}  // namespace veltara::platform::win32
