/*
 * Finds the socket behind a request by walking the process's open descriptors and comparing both
 * ends' addresses, then lets a handler reset it or wait on it. The descriptor found stays the
 * server's: nothing here closes it.
 */
#include "connection.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace demo_backend {
namespace {

bool address_is(const sockaddr_in& address, const std::string& ip, int port) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return false;
  return ntohs(address.sin_port) == port && ip == text;
}

}  // namespace

int find_request_socket(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor opendir itself uses.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    // A listening socket has no peer, so getpeername fails and it is passed over.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
      continue;
    }
    if (address_is(local, req.local_addr, req.local_port) &&
        address_is(peer, req.remote_addr, req.remote_port)) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

void abort_connection(int fd) {
  // Lingering for zero seconds makes the later close send a reset instead of a normal end.
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  // Not close(): the server still owns the descriptor, and its number could be reused before the
  // server releases it.
  shutdown(fd, SHUT_RDWR);
}

void wait_for_peer_close(int fd) {
  // A failed or hung-up socket also ends the wait, since poll reports those without being asked.
  pollfd watch{fd, POLLRDHUP, 0};
  while (true) {
    const int ready = poll(&watch, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace demo_backend
