#include "main/app/document_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json.hpp"
#include "capture.hpp"
#include "fake_platform.hpp"
#include "fake_webshell.hpp"
#include "main/app/application.hpp"
#include "main/runtime/boot_trace.hpp"

namespace veltara::app {
namespace {

using fakes::CapturedConsole;
using platform::PortOwner;

constexpr long kBackendPid = 4242;

// The backend this shell started, as the slot holds it.
struct StartedBackend : platform::ChildProcess {
  long pid() const override { return kBackendPid; }
  Result<void> kill() override { return {}; }
  int wait() override { return 0; }
  std::optional<int> exit_status() override { return std::nullopt; }
};

// Answers who listens on the backend's port as the test says; counts the questions.
struct PortProcesses : platform::Processes {
  PortOwner owner = PortOwner::ours;
  int asked = 0;
  Result<std::unique_ptr<platform::ChildProcess>> spawn(const platform::SpawnSpec&) override {
    return make_error("not in this test");
  }
  void kill_tree(long) override {}
  void kill_by_image_name(const std::string&) override {}
  void kill_by_command_line(const std::string&, const std::string&) override {}
  PortOwner loopback_listener(long pid, int port) override {
    ++asked;
    EXPECT_EQ(pid, kBackendPid);
    EXPECT_EQ(port, 8001);
    return owner;
  }
  int run_and_wait(const std::filesystem::path&, const std::vector<std::string>&) override {
    return -1;
  }
};

// The application on the fake window system, its backend started and ready, the main window on
// the backend's page.
class DocumentCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot::reset_for_tests();
    env.vars["LOCALAPPDATA"] = (dir / "local").string();
    env.exe = dir / "app" / "veltara";
    std::filesystem::create_directories(dir / "app");
    app.start_backend_thread = [](Application& a) -> Result<void> {
      std::lock_guard guard(a.backend_slot()->lock);
      a.backend_slot()->child = std::make_unique<StartedBackend>();
      return {};
    };
    ASSERT_TRUE(app.start(shell).ok());
    shell.commit_load("main", "http://localhost:8001/");
    dir.write("secret.txt", "secret");
  }
  void TearDown() override { boot::reset_for_tests(); }

  // The reply to one call from the main window's current page.
  std::string call(const std::string& name, const std::string& args = "{}") {
    const size_t before = shell.replies().size();
    shell.page_call("main", R"({"id":7,"name":")" + name + R"(","args":)" + args + "}");
    // Task commands answer from a worker, through the UI queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell.replies().size() == before && std::chrono::steady_clock::now() < deadline) {
      shell.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto replies = shell.replies();
    return replies.size() == before + 1 ? replies.back() : "no reply";
  }
  std::string read_secret() {
    return call("read_text_file", nlohmann::json{{"path", (dir / "secret.txt").string()}}.dump());
  }
  // The error text of a reply ("" for a success).
  static std::string error_of(const std::string& reply) {
    const auto json = parse_json_strict(reply);
    if (!json || !json->is_object() || !json->contains("error")) return "";
    return (*json)["error"].get<std::string>();
  }
  size_t evals() const { return shell.ops_of(fakes::OpKind::eval).size(); }

  CapturedConsole console;
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  fakes::FakeHttpClient http;
  fakes::FakeRandom random;
  PortProcesses processes;
  fakes::FakeWebShell shell;
  Application app{{env, registry, http, processes, random}, {}};
};

TEST_F(DocumentCheckTest, OurBackendsPageGetsTheBridgeEventsAndMenuScripts) {
  EXPECT_EQ(processes.asked, 1);  // once, when the page committed
  EXPECT_EQ(call("get_security_token"),
            R"({"id":7,"ok":true,"value":")" + app.security_token() + "\"}");
  EXPECT_EQ(read_secret(), R"({"id":7,"ok":true,"value":"secret"})");
  EXPECT_TRUE(shell.emit_to("main", "loading-status", "\"x\"").ok());
  const size_t before = evals();
  shell.click_menu("main", "save");
  EXPECT_EQ(evals(), before + 1);
  EXPECT_EQ(processes.asked, 1);  // calls, events and picks do not ask again
  EXPECT_EQ(console.err().find("[Securite]"), std::string::npos) << console.err();
}

TEST_F(DocumentCheckTest, APageReloadedFromAnotherListenerGetsNothingAndTheLogSaysWhy) {
  const struct {
    PortOwner owner;
    const char* why;
  } cases[] = {
      {PortOwner::other,
       "le port 8001 appartient a un autre programme que le backend lance par "
       "Veltara"},
      {PortOwner::nobody, "le backend lance par Veltara n'ecoute plus sur le port 8001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const size_t lines_before = console.err_lines().size();
    // The backend died, the port changed hands, the page reloaded.
    processes.owner = c.owner;
    shell.commit_load("main", "http://localhost:8001/");
    const auto lines = console.err_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + lines_before, lines.end()),
              std::vector<std::string>{"[Securite] Page de http://localhost:8001 refusee dans la "
                                       "fenetre « main » : " +
                                       std::string(c.why) +
                                       " ; ni commandes ni evenements pour cette page"});
    const std::string refused =
        "Commande refusee : cette page de « http://localhost:8001 » n'est pas servie par le "
        "backend lance par Veltara";
    EXPECT_EQ(error_of(call("get_security_token")), refused);
    EXPECT_EQ(error_of(read_secret()), refused);
    EXPECT_FALSE(shell.emit_to("main", "loading-status", "\"x\"").ok());
    const size_t before = evals();
    shell.click_menu("main", "save");
    EXPECT_EQ(evals(), before);

    // Each document is judged anew: our backend listening again, the next load is admitted.
    processes.owner = PortOwner::ours;
    shell.commit_load("main", "http://localhost:8001/");
    EXPECT_NE(call("get_security_token").find(R"("ok":true)"), std::string::npos);
  }
}

TEST_F(DocumentCheckTest, PagesThatCannotCallCommandsAreNotCheckedAndGetNoMenuScripts) {
  processes.asked = 0;
  shell.commit_load("main", "https://elsewhere.example/");
  shell.commit_load("splashscreen", "http://localhost:8001/");
  shell.commit_load("splashscreen", "veltara://app/splash_veltara.html");
  EXPECT_EQ(processes.asked, 0);
  EXPECT_EQ(console.err().find("[Securite]"), std::string::npos) << console.err();

  // The main window on another origin: no command, no event, no menu script.
  EXPECT_NE(error_of(call("get_security_token")).find("l'origine « https://elsewhere.example »"),
            std::string::npos);
  EXPECT_FALSE(shell.emit_to("main", "loading-status", "\"x\"").ok());
  const size_t before = evals();
  for (const char* id : {"save", "vantor", "my_profile"}) shell.click_menu("main", id);
  EXPECT_EQ(evals(), before);
  // An embedded page still gets its events.
  EXPECT_TRUE(shell.emit_to("splashscreen", "loading-status", "\"x\"").ok());
}

}  // namespace
}  // namespace veltara::app
