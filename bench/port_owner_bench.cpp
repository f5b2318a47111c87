// The ownership check of the backend's port (PosixProcesses::loopback_listener): how long one
// check takes with thousands of TCP sockets open on the machine, against the bare read of the
// kernel's two TCP tables that it cannot do without. The check runs at each readiness attempt
// (40 at most) and once per committed document of the backend's origin.
//
//   veltara-bench-port-owner [connections=2000] [rounds=200]
//
// Opens `connections` established loopback connections (twice as many sockets) and one listener
// of its own, then times both. Run it in a private network namespace to measure only its own
// sockets: unshare --net sh -c 'ip link set lo up; veltara-bench-port-owner'.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_row.hpp"
#include "platform/posix/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Us = std::chrono::duration<double, std::micro>;

// A loopback listener on a free port; -1 when none can be opened.
int listener(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4096) != 0) {
    std::perror("listen");
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

size_t read_tables() {
  size_t total = 0;
  char buffer[65536];
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
    ::close(fd);
  }
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The crowd lives in another process, as other programs' sockets do: the backend's own
// descriptors stay few. Gives the crowd's process once its connections are open, or -1.
pid_t start_crowd(int connections) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t crowd_pid = ::fork();
  if (crowd_pid == 0) {
    uint16_t crowd_port = 0;
    const int crowd = listener(crowd_port);
    if (crowd < 0) _exit(1);
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(crowd_port);
      if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
      fds.push_back(c);
      fds.push_back(::accept(crowd, nullptr, nullptr));
    }
    (void)!::write(ready[1], "r", 1);
    ::pause();
    _exit(0);
  }
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) {
    std::fprintf(stderr, "the crowd of sockets could not be opened\n");
    return -1;
  }
  return crowd_pid;
}

// Opens a listener of its own, then times the check of it against the bare read of the tables,
// `rounds` times each, and prints them. The exit status.
int measure(int connections, int rounds) {
  uint16_t port = 0;
  const int own = listener(port);
  if (own < 0) return 1;
  veltara::platform::posix::PosixProcesses processes;
  if (processes.loopback_listener(::getpid(), port) != veltara::platform::PortOwner::ours) {
    std::fprintf(stderr, "the check did not find its own listener\n");
    ::close(own);
    return 1;
  }
  std::vector<double> check;
  std::vector<double> baseline;
  size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    bytes = read_tables();
    auto t1 = Clock::now();
    (void)processes.loopback_listener(::getpid(), port);
    auto t2 = Clock::now();
    baseline.push_back(Us(t1 - t0).count());
    check.push_back(Us(t2 - t1).count());
  }
  const double c = median(check);
  const double b = median(baseline);
  std::printf("sockets in the tables: %d connections (%d sockets) + 2 listeners, %zu bytes\n",
              connections, connections * 2, bytes);
  std::printf(
      "ownership check: median %.0f us; reading the TCP tables alone: median %.0f us; "
      "ratio %.2f\n",
      c, b, c / b);
  bench::row("port ownership check, " + std::to_string(connections * 2) + " sockets",
             bench::format("%.0f us", c), bench::format("%.0f us (table read)", b), c / b,
             "< 1000 us", bench::verdict(c < 1000));
  ::close(own);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  rlimit limit{static_cast<rlim_t>(connections) * 2 + 256,
               static_cast<rlim_t>(connections) * 2 + 256};
  ::setrlimit(RLIMIT_NOFILE, &limit);

  const pid_t crowd_pid = start_crowd(connections);
  if (crowd_pid < 0) return 1;
  const int status = measure(connections, rounds);
  ::kill(crowd_pid, SIGKILL);
  return status;
}
