#include "platform/posix/socket_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture.hpp"
#include "platform/posix/process.hpp"
#include "platform/posix/process_table.hpp"
#include "platform/posix/spawner.hpp"

namespace veltara::platform::posix {
namespace {

using namespace std::chrono_literals;

TEST(ReachableListeners, OnlyListeningSocketsOnThePortThatLoopbackConnectionsReach) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:1F41 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 111 1 "
      "0000000000000000 100 0 0 10 0\n"
      "   1: 00000000:1F41 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0  0 222 1\n"
      "   2: 0100007F:1F41 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000  0 333 1\n"
      "   3: 0200007F:1F41 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 444 1\n"
      "   4: 0100007F:1F42 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 555 1\n"
      "   5: 0501A8C0:1F41 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 666 "
      "1\n";
  EXPECT_EQ(net::reachable_listeners(v4, 8001, false), (std::vector<ino_t>{111, 222}));

  const std::string v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:1F41 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000 0 777 1\n"
      "   1: 00000000000000000000000000000000:1F41 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000 0 888 1\n"
      "   2: 0000000000000000FFFF00000100007F:1F41 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000 0 999 1\n"
      "   3: 000080FE00000000FF005452DF5A10FE:1F41 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000 0 1000 1\n";
  EXPECT_EQ(net::reachable_listeners(v6, 8001, true), (std::vector<ino_t>{777, 888, 999}));
  EXPECT_TRUE(net::reachable_listeners("header only\n", 8001, false).empty());
}

// A free loopback port, found by binding port 0.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A socket of this process listening on 127.0.0.1 or ::1.
struct OwnListener {
  int fd = -1;
  OwnListener(int port, bool ipv6) : fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0)) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      addr.sin6_port = htons(static_cast<uint16_t>(port));
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  OwnListener(const OwnListener&) = delete;
  OwnListener& operator=(const OwnListener&) = delete;
  ~OwnListener() { ::close(fd); }
};

class LoopbackListenerTest : public ::testing::Test {
 protected:
  // Starts `sh -c script` (PORT in its environment); its python3 grandchild listens.
  std::unique_ptr<ChildProcess> start(const std::string& script) {
    SpawnSpec desc;
    desc.program = "/bin/sh";
    desc.args = {"-c", script};
    desc.added_env = {{"PORT", std::to_string(port)}};
    auto child = processes.spawn(desc);
    EXPECT_TRUE(child.ok()) << child.error();
    return std::move(*child);
  }
  PortOwner wait_while_nobody(long pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    PortOwner owner = PortOwner::nobody;
    while ((owner = processes.loopback_listener(pid, port)) == PortOwner::nobody &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return owner;
  }
  static constexpr const char* kListen =
      "python3 -c 'import os, socket, time; s = socket.socket(); "
      "s.bind((\"127.0.0.1\", int(os.environ[\"PORT\"]))); s.listen(); time.sleep(60)'";

  PosixProcesses processes;
  int port = free_port();
};

TEST_F(LoopbackListenerTest, NobodyThenTheProcessItselfThenAnotherProcess) {
  EXPECT_EQ(processes.loopback_listener(::getpid(), port), PortOwner::nobody);
  OwnListener mine(port, false);
  EXPECT_EQ(processes.loopback_listener(::getpid(), port), PortOwner::ours);
  auto other = start("exec sleep 30");
  EXPECT_EQ(processes.loopback_listener(other->pid(), port), PortOwner::other);
  (void)other->kill();
}

TEST_F(LoopbackListenerTest, ADescendantsListenerIsOursAndNobodyElses) {
  auto backend = start(std::string(kListen) + "; true");  // python3 is a child of the shell
  EXPECT_EQ(wait_while_nobody(backend->pid()), PortOwner::ours);
  auto sibling = start("exec sleep 30");
  EXPECT_EQ(processes.loopback_listener(sibling->pid(), port), PortOwner::other);
  (void)sibling->kill();
  processes.kill_tree(backend->pid());
}

TEST_F(LoopbackListenerTest, AStrangerOnTheIpv6LoopbackBesideOurListenerMakesItNotOurs) {
  auto backend = start(std::string(kListen) + "; true");
  ASSERT_EQ(wait_while_nobody(backend->pid()), PortOwner::ours);
  OwnListener stranger(port, true);  // localhost may resolve to ::1 first
  EXPECT_EQ(processes.loopback_listener(backend->pid(), port), PortOwner::other);
  processes.kill_tree(backend->pid());
}

TEST_F(LoopbackListenerTest, TheDiagnosticsInterfaceAndTheTextTablesAgree) {
  OwnListener v4(port, false);
  OwnListener v6(port, true);
  auto diag = net::diag_listeners(port);
  ASSERT_TRUE(diag.has_value());
  auto table = net::table_listeners(port);
  std::sort(diag->begin(), diag->end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(diag->size(), 2U);
  EXPECT_EQ(*diag, table);
}

TEST_F(LoopbackListenerTest, ExitStatusIsNothingWhileRunningThenTheStatusWithoutBlocking) {
  auto running = start("exec sleep 30");
  EXPECT_EQ(running->exit_status(), std::nullopt);
  (void)running->kill();
  auto ended = start("exit 3");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ended->exit_status() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ended->exit_status(), 3);
  EXPECT_EQ(ended->wait(), 3);
  const auto killed_deadline = std::chrono::steady_clock::now() + 10s;
  while (!running->exit_status() && std::chrono::steady_clock::now() < killed_deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(running->exit_status(), -9);
}

// A backend whose server detaches as daemons do (double fork, setsid): python3 as the launcher,
// which stays; the server ends up in a session and group of its own, its parent gone.
class DetachedServerTest : public LoopbackListenerTest {
 protected:
  // Starts the launcher; answers the server's process id once it listens (-1 on time-out).
  pid_t start_detached(const std::string& serve_seconds = "60") {
    SpawnSpec desc;
    desc.program = "python3";
    desc.args = {"-c", kDetach};
    desc.added_env = {
        {"PORT", std::to_string(port)}, {"PIDFILE", pid_file.string()}, {"SERVE", serve_seconds}};
    auto child = processes.spawn(desc);
    EXPECT_TRUE(child.ok()) << child.error();
    launcher = std::move(*child);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    pid_t server = -1;
    std::ifstream(pid_file) >> server;
    return server;
  }
  // Waits until the server's parent is this process (its middle parent has ended).
  bool adopted(pid_t server) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto lineage = proc::lineage_of(server);
      if (lineage && lineage->parent == ::getpid()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  static bool in_table(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
  }
  static bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (in_table(pid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // The server writes its id once it listens, and serves SERVE seconds; the launcher stays.
  static constexpr const char* kDetach =
      "import os, socket, time\n"
      "if os.fork() == 0:\n"
      "    os.setsid()\n"
      "    if os.fork() == 0:\n"
      "        s = socket.socket()\n"
      "        s.bind(('127.0.0.1', int(os.environ['PORT'])))\n"
      "        s.listen()\n"
      "        f = os.environ['PIDFILE']\n"
      "        open(f + '.tmp', 'w').write(str(os.getpid()))\n"
      "        os.rename(f + '.tmp', f)\n"
      "        time.sleep(float(os.environ.get('SERVE', '60')))\n"
      "    os._exit(0)\n";

  fakes::TempDir dir;
  std::filesystem::path pid_file = dir.path() / "server.pid";
  std::unique_ptr<ChildProcess> launcher;
};

// The server is re-parented to this process (the spawner made it a child subreaper), not to init:
// its listener is the backend's; the backend's tree kill cannot reach it, the orphans' kill does,
// and the spawner reaps it.
TEST_F(DetachedServerTest, TheDetachedServerIsAdoptedItsListenerIsOursAndTheOrphansKillEndsIt) {
  const pid_t server = start_detached();
  ASSERT_GT(server, 0);
  ASSERT_TRUE(adopted(server));
  const auto lineage = proc::lineage_of(server);
  ASSERT_TRUE(lineage);
  EXPECT_NE(lineage->group, static_cast<pid_t>(launcher->pid()));  // it left the group
  EXPECT_NE(::getsid(server), ::getsid(0));                        // and the session
  const auto orphans = launch::Spawner::instance().adopted_orphans();
  EXPECT_NE(std::find(orphans.begin(), orphans.end(), server), orphans.end());
  EXPECT_EQ(std::find(orphans.begin(), orphans.end(), launcher->pid()), orphans.end());

  EXPECT_EQ(processes.loopback_listener(launcher->pid(), port), PortOwner::ours);

  processes.kill_tree(launcher->pid());
  EXPECT_EQ(launcher->wait(), -9);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(in_table(server));
  EXPECT_EQ(processes.loopback_listener(launcher->pid(), port), PortOwner::ours);

  processes.kill_adopted_orphans();
  EXPECT_TRUE(gone_within(server, 5s)) << "killed, and reaped by the spawner";
  EXPECT_EQ(processes.loopback_listener(launcher->pid(), port), PortOwner::nobody);
}

// An adopted orphan that ends by itself leaves no zombie; a child started here that ended stays
// unreaped (its id reserved) until its handle goes, however often the spawner reaps meanwhile.
TEST_F(DetachedServerTest, EndedOrphansAreReapedButEndedChildrenKeepTheirIds) {
  SpawnSpec quick;
  quick.program = "/bin/sh";
  quick.args = {"-c", "exit 3"};
  auto ended = processes.spawn(quick);
  ASSERT_TRUE(ended.ok()) << ended.error();
  const pid_t ended_pid = static_cast<pid_t>((*ended)->pid());
  EXPECT_EQ((*ended)->wait(), 3);

  const pid_t server = start_detached("0.3");
  ASSERT_GT(server, 0);
  EXPECT_TRUE(gone_within(server, 5s)) << "an ended orphan is reaped";

  std::this_thread::sleep_for(1500ms);  // at least one more round of the spawner's reaping
  EXPECT_TRUE(in_table(ended_pid)) << "our own ended child is kept unreaped";
  EXPECT_EQ((*ended)->exit_status(), 3);
  (*ended).reset();
  EXPECT_TRUE(gone_within(ended_pid, 5s)) << "released, then reaped";
  (void)launcher->kill();
}

// The toolkit's own children stay in this process's group: they are not adopted orphans, and
// their end is left to whoever waits for them.
TEST_F(DetachedServerTest, ChildrenThatStayInOurGroupAreNotOrphans) {
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(helper, 0);
  const auto orphans = launch::Spawner::instance().adopted_orphans();
  EXPECT_EQ(std::find(orphans.begin(), orphans.end(), helper), orphans.end());
  ::kill(helper, SIGKILL);
  std::this_thread::sleep_for(1500ms);  // the spawner's reaping leaves it alone
  int status = 0;
  EXPECT_EQ(::waitpid(helper, &status, WNOHANG), helper);
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace veltara::platform::posix
