#include "platform/posix/socket_owner.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/process_table.hpp"

namespace veltara::platform::posix::net {
namespace {

constexpr std::string_view kListen = "0A";

// The next field of a line separated by spaces; advances `at`.
std::string_view next_field(std::string_view line, size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(start, at - start);
}

// Addresses as the kernel prints them: each 32-bit word of the address in network order, printed
// as the host reads it, in hexadecimal.
std::optional<uint32_t> word(std::string_view hex) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
  return value;
}

bool reachable_v4_word(uint32_t a) {
  return a == htonl(INADDR_LOOPBACK) || a == htonl(INADDR_ANY);
}

bool reachable_v4(std::string_view addr) {
  const auto a = addr.size() == 8 ? word(addr) : std::nullopt;
  return a && reachable_v4_word(*a);
}

bool reachable_v6_words(const uint32_t* w) {
  if (w[0] != 0 || w[1] != 0) return false;
  if (w[2] == 0) return w[3] == 0 || w[3] == htonl(1);      // ::, ::1
  return w[2] == htonl(0xFFFF) && reachable_v4_word(w[3]);  // ::ffff:127.0.0.1, ::ffff:0.0.0.0
}

bool reachable_v6(std::string_view addr) {
  if (addr.size() != 32) return false;
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) {
    const auto v = word(addr.substr(static_cast<size_t>(i) * 8, 8));
    if (!v) return false;
    w[i] = *v;
  }
  return reachable_v6_words(w);
}

std::set<ino_t> socket_inodes_of(pid_t pid) {
  std::set<ino_t> inodes;
  const std::string dir_path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return inodes;
  const int dir_fd = ::dirfd(dir);
  char target[64];
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(dir_fd, entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view link(target, static_cast<size_t>(n));
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']')) continue;
    ino_t inode = 0;
    const auto digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    if (ec == std::errc() && end == digits.data() + digits.size()) inodes.insert(inode);
  }
  ::closedir(dir);
  return inodes;
}

}  // namespace

std::vector<ino_t> reachable_listeners(std::string_view table, int port, bool ipv6) {
  std::vector<ino_t> inodes;
  size_t line_start = table.find('\n');  // the first line names the columns
  while (line_start != std::string_view::npos && line_start + 1 < table.size()) {
    const size_t line_end = table.find('\n', line_start + 1);
    const std::string_view line = table.substr(
        line_start + 1,
        (line_end == std::string_view::npos ? table.size() : line_end) - line_start - 1);
    line_start = line_end;

    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    size_t at = 0;
    next_field(line, at);  // "N:"
    const std::string_view local = next_field(line, at);
    next_field(line, at);  // remote address
    const std::string_view state = next_field(line, at);
    if (state != kListen) continue;
    const size_t colon = local.rfind(':');
    if (colon == std::string_view::npos) continue;
    unsigned local_port = 0;
    const auto port_text = local.substr(colon + 1);
    if (std::from_chars(port_text.data(), port_text.data() + port_text.size(), local_port, 16).ec !=
            std::errc() ||
        local_port != static_cast<unsigned>(port)) {
      continue;
    }
    const std::string_view addr = local.substr(0, colon);
    if (!(ipv6 ? reachable_v6(addr) : reachable_v4(addr))) continue;
    for (int skip = 0; skip < 5; ++skip) next_field(line, at);  // queues ... timeout
    const std::string_view inode_text = next_field(line, at);
    ino_t inode = 0;
    std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode);
    inodes.push_back(inode);  // 0 (unidentifiable) is never found in a tree
  }
  return inodes;
}

std::set<ino_t> tree_socket_inodes(pid_t root) {
  return tree_socket_inodes(std::vector<pid_t>{root});
}

std::set<ino_t> tree_socket_inodes(const std::vector<pid_t>& roots) {
  std::set<ino_t> inodes;
  std::vector<pid_t> pending(roots.begin(), roots.end());
  std::set<pid_t> seen(roots.begin(), roots.end());
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    inodes.merge(socket_inodes_of(pid));
    for (pid_t child : proc::children_of(pid)) {
      if (seen.insert(child).second) pending.push_back(child);
    }
  }
  return inodes;
}

std::vector<ino_t> table_listeners(int port) {
  std::vector<ino_t> listeners;
  if (const auto v4 = proc::read_proc_file("/proc/net/tcp")) {
    listeners = reachable_listeners(*v4, port, false);
  }
  if (const auto v6 = proc::read_proc_file("/proc/net/tcp6")) {
    auto more = reachable_listeners(*v6, port, true);
    listeners.insert(listeners.end(), more.begin(), more.end());
  }
  return listeners;
}

std::optional<std::vector<ino_t>> diag_listeners(int port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  std::vector<ino_t> inodes;
  bool failed = false;
  for (const int family : {AF_INET, AF_INET6}) {
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1U << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
      failed = true;
      break;
    }
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done && !failed;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        break;
      }
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE) {
          done = true;
          break;
        }
        if (h->nlmsg_type == NLMSG_ERROR) {
          failed = true;
          break;
        }
        const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (ntohs(diag->id.idiag_sport) != port) continue;
        const uint32_t* src = diag->id.idiag_src;
        if (family == AF_INET ? reachable_v4_word(src[0]) : reachable_v6_words(src)) {
          inodes.push_back(diag->idiag_inode);
        }
      }
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return inodes;
}

PortOwner loopback_listener(pid_t root, int port,
                            const std::function<std::vector<pid_t>()>& more_roots) {
  // The kernel's socket-diagnostics interface lists only the listening sockets; the text tables
  // list every socket of the machine, thousands on a busy one, and stand in when it is missing.
  auto found = diag_listeners(port);
  const std::vector<ino_t> listeners = found ? std::move(*found) : table_listeners(port);
  if (listeners.empty()) return PortOwner::nobody;
  if (root <= 0) return PortOwner::other;

  // The process itself usually holds the socket: its descendants are looked at only when not,
  // and the further roots only when its tree does not either.
  auto held = socket_inodes_of(root);
  const auto all_held = [&listeners](const std::set<ino_t>& inodes) {
    return std::all_of(listeners.begin(), listeners.end(),
                       [&inodes](ino_t inode) { return inodes.contains(inode); });
  };
  if (all_held(held)) return PortOwner::ours;
  held.merge(tree_socket_inodes(root));
  if (all_held(held)) return PortOwner::ours;
  if (!more_roots) return PortOwner::other;
  const auto roots = more_roots();
  if (roots.empty()) return PortOwner::other;
  held.merge(tree_socket_inodes(roots));
  return all_held(held) ? PortOwner::ours : PortOwner::other;
}

}  // namespace veltara::platform::posix::net
