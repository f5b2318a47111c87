#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

// Which process holds a listening socket: the socket's inode from the kernel's TCP tables of the
// caller's network namespace (its socket-diagnostics interface, else /proc/net/tcp and
// /proc/net/tcp6) looked up among the file descriptors (/proc/<pid>/fd, "socket:[inode]") of a
// process tree.
namespace veltara::platform::posix::net {

// The inodes of the listening sockets in one TCP table's text that a connection to 127.0.0.1 or
// ::1 on `port` can reach: bound to that loopback address, to the wildcard address, or to its
// IPv4-mapped forms. `ipv6` selects the tcp6 layout.
std::vector<ino_t> reachable_listeners(std::string_view table, int port, bool ipv6);

// The same listeners from the text tables (/proc/net/tcp, /proc/net/tcp6), and from the kernel's
// socket-diagnostics interface (nothing when it cannot be used).
std::vector<ino_t> table_listeners(int port);
std::optional<std::vector<ino_t>> diag_listeners(int port);

// The socket inodes open in the processes and in their descendants.
std::set<ino_t> tree_socket_inodes(pid_t root);
std::set<ino_t> tree_socket_inodes(const std::vector<pid_t>& roots);

// `root` and its descendants are "ours", and so are the trees of the processes `more_roots`
// answers (asked only when the root's own tree does not hold every listener).
PortOwner loopback_listener(pid_t root, int port,
                            const std::function<std::vector<pid_t>()>& more_roots = {});

}  // namespace veltara::platform::posix::net
