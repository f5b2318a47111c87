#include "main/backend/launch.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "backend_test_support.hpp"
#include "fake_platform.hpp"
#include "fake_webshell.hpp"

namespace veltara::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Op = fakes::FakeWebShell::Op;
using platform::HttpResponse;

Result<HttpResponse> answer(long status, std::string body) {
  return HttpResponse{status, std::move(body)};
}

std::string status_event(const std::string& text) {
  return "loading-status \"" + text + "\"";
}

class BackendThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread's body runs here, on the UI thread, to keep these tests sequential: its posts
    // run at once (WindowsAreReachedOnlyFromTheUiThread runs it on a thread of its own).
    shell.queue_posts = false;
    shell.set_window_event_handler(
        [this](const std::string& label, const platform::WindowEvent& e) {
          if (label == "main" && e.kind == platform::WindowEventKind::first_frame)
            main_painted->mark();
          return false;
        });
    platform::WindowSpec main{"main", "index.html", true, "Veltara"};
    main.visible = false;
    ASSERT_TRUE(shell.create_window(main).ok());
    ASSERT_TRUE(shell.create_window({"splashscreen", "splash_veltara.html", true, "Veltara"}).ok());
    // A standalone installation: nothing in the places the integrity check looks at.
    dir.write("binaries/backend/" + names.target, "backend");
  }

  BackendContext context() { return context(dir.path()); }
  BackendContext context(std::optional<fs::path> app_dir) {
    return {shell,
            processes,
            http,
            edition,
            std::move(app_dir),
            "secret-token",
            "fr",
            "standard",
            slot,
            [this](std::chrono::milliseconds d) { sleeps.push_back(d.count()); },
            main_painted,
            200ms};
  }

  // Ready from the given attempt on (never when 0); the answers before are "not yet".
  void ready_at(int attempt) {
    http.handler = [this, attempt](const platform::HttpRequest&) {
      ++polls;
      if (attempt != 0 && polls >= attempt) return answer(200, R"({"ready": true})");
      return answer(200, R"({"ready": false})");
    };
  }

  std::vector<std::string> events(const std::string& label = "splashscreen") const {
    std::vector<std::string> out;
    for (const auto& op : shell.ops_of(fakes::OpKind::emit)) {
      if (op.label == label) out.push_back(op.arg);
    }
    return out;
  }

  std::vector<Op> window_ops() const {
    std::vector<Op> out;
    for (const auto& op : shell.ops()) {
      if (op.kind != fakes::OpKind::create && op.kind != fakes::OpKind::emit) out.push_back(op);
    }
    return out;
  }

  std::vector<std::string> progress(int attempts) const {
    std::vector<std::string> out = {"set-language \"fr\"",
                                    status_event("Initialisation de Veltara..."),
                                    status_event("Démarrage du serveur...")};
    for (int n = 1; n <= attempts; ++n) {
      out.push_back(status_event("Démarrage du serveur... (" + std::to_string(n) + "/40)"));
    }
    return out;
  }

  fakes::TempDir dir;
  testing::TraceFile trace;
  fakes::CapturedConsole console;
  fakes::FakeWebShell shell;
  testing::RecordingProcesses processes;
  fakes::FakeHttpClient http;
  editions::EditionManifest edition;
  BackendFileNames names = backend_file_names(edition);
  std::shared_ptr<app::BackendSlot> slot = std::make_shared<app::BackendSlot>();
  std::vector<long> sleeps;
  int polls = 0;
  std::shared_ptr<app::FrameSignal> main_painted = std::make_shared<app::FrameSignal>();
};

TEST_F(BackendThreadTest, BackendReadyAtTheEleventhAttemptBringsUpTheMainWindow) {
  ready_at(11);
  launch_thread(context());

  auto expected = progress(11);
  expected.push_back(status_event("Serveur prêt !"));
  expected.push_back(status_event("Chargement de l'interface..."));
  EXPECT_EQ(events("splashscreen"), expected);
  EXPECT_EQ(events("main"), expected);

  // The splash keeps the picture it may still show; the backend's page loads in the main window
  // before it is shown; the splash closes once the main window has that page's first frame.
  const std::vector<Op> ops = {{fakes::OpKind::keep_picture, "splashscreen", ""},
                               {fakes::OpKind::load_url, "main", "http://localhost:8001/"},
                               {fakes::OpKind::show, "main", ""},
                               {fakes::OpKind::close, "splashscreen", ""},
                               {fakes::OpKind::focus, "main", ""}};
  EXPECT_EQ(window_ops(), ops);
  // Every event was sent before the main window was shown.
  EXPECT_EQ(shell.ops().back().kind, fakes::OpKind::focus);
  EXPECT_EQ(shell.ops()[shell.ops().size() - 6].kind, fakes::OpKind::emit);

  // No fixed pauses in the hand-over: only the readiness wait's.
  EXPECT_EQ(sleeps, std::vector<long>(10, 500));
  ASSERT_EQ(http.requests.size(), 11U);
  for (const auto& request : http.requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://127.0.0.1:8001/api/ready");
    EXPECT_EQ(request.connect_timeout, 500ms);
    EXPECT_EQ(request.read_timeout, 800ms);
    EXPECT_FALSE(request.total_timeout);
  }
  EXPECT_EQ(trace.keys(), (std::vector<std::string>{
                              "fastapi_thread: enter",
                              "fastapi_thread: before_integrity_resolution",
                              "fastapi_thread: integrity_skipped_binary_not_found",
                              "fastapi_thread: before_spawn",
                              "fastapi_thread: spawn_returned",
                              "fastapi_thread: wait_for_server_start",
                              "wait_for_server: still_waiting attempt=4",
                              "wait_for_server: still_waiting attempt=8",
                              "wait_for_server: ready attempt=11",
                              "fastapi_thread: server_ready state=ready",
                              "fastapi_thread: navigate_eval_ok",
                              "fastapi_thread: main_window_shown",
                          }));
  std::lock_guard guard(slot->lock);
  ASSERT_TRUE(slot->child);
  EXPECT_EQ(slot->child->pid(), 4242);
}

struct NotReady {
  const char* name;
  fakes::FakeHttpClient::Handler handler;
};

void PrintTo(const NotReady& c, std::ostream* os) {
  *os << c.name;
}

class NeverReadyTest : public BackendThreadTest, public ::testing::WithParamInterface<NotReady> {};

TEST_P(NeverReadyTest, GivesUpAfterFortyAttemptsWithOneLoadingError) {
  http.handler = GetParam().handler;
  launch_thread(context());

  auto expected = progress(40);
  expected.push_back("loading-error \"Le serveur n'a pas pu démarrer dans le temps imparti\"");
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(window_ops().empty());
  EXPECT_EQ(http.requests.size(), 40U);
  EXPECT_EQ(sleeps, std::vector<long>(40, 500));
  EXPECT_EQ(testing::without_boot_echo(console.err_lines()).back(),
            "Erreur au démarrage du serveur: Le serveur n'a pas pu démarrer dans le temps imparti");
  std::vector<std::string> waiting;
  for (const auto& key : trace.keys()) {
    if (key.starts_with("wait_for_server:")) waiting.push_back(key);
  }
  EXPECT_EQ(waiting.size(), 10U);
  EXPECT_EQ(waiting.back(), "wait_for_server: still_waiting attempt=40");
  EXPECT_EQ(trace.keys().back(), "fastapi_thread: wait_for_server_failed");
  // The backend stays recorded, so quitting still stops it.
  std::lock_guard guard(slot->lock);
  EXPECT_TRUE(slot->child);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NeverReadyTest,
    ::testing::Values(
        NotReady{"204", [](auto&) { return answer(204, R"({"ready": true})"); }},
        NotReady{"503", [](auto&) { return answer(503, R"({"ready": true})"); }},
        NotReady{"string true", [](auto&) { return answer(200, R"({"ready": "true"})"); }},
        NotReady{"number", [](auto&) { return answer(200, R"({"ready": 1})"); }},
        NotReady{"missing", [](auto&) { return answer(200, R"({"status": "ok"})"); }},
        NotReady{"array", [](auto&) { return answer(200, R"([{"ready": true}])"); }},
        NotReady{"not JSON", [](auto&) { return answer(200, "ready"); }},
        NotReady{"trailing text", [](auto&) { return answer(200, R"({"ready": true} x)"); }},
        NotReady{"not UTF-8",
                 [](auto&) { return answer(200, "{\"ready\": true, \"x\": \"\xff\"}"); }},
        NotReady{"refused",
                 [](auto&) -> Result<HttpResponse> { return make_error("Connection refused"); }}));

TEST_F(BackendThreadTest, FailedIntegrityCheckEndsInOneLoadingErrorWithoutStarting) {
  dir.write(names.target, "abc");
  dir.write("backend.manifest.json", R"({"sha256": "0000"})");
  launch_thread(context());

  const std::string text =
      "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : 0000\n  Calculé : "
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto expected = progress(0);
  expected.push_back("loading-error " + Json(text).dump());
  EXPECT_EQ(events(), expected);
  EXPECT_NE(console.err().find(text + "\n"), std::string::npos);
  EXPECT_TRUE(processes.spawned.empty());
  EXPECT_TRUE(window_ops().empty());
  EXPECT_EQ(trace.keys().back(), "fastapi_thread: integrity_check_failed");
}

TEST_F(BackendThreadTest, VerifiedBackendIsTracedAsSuchBeforeTheSpawn) {
  fs::remove_all(dir.path() / "binaries");
  dir.write(names.target, "abc");
  dir.write("backend.manifest.json",
            R"({"sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");
  ready_at(1);
  launch_thread(context());
  const auto keys = trace.keys();
  const auto ok = std::find(keys.begin(), keys.end(), "fastapi_thread: integrity_check_ok");
  ASSERT_NE(ok, keys.end());
  EXPECT_TRUE((ok - 1)->starts_with("verify_backend_integrity: sha256_done"));
  EXPECT_EQ(*(ok + 1), "fastapi_thread: before_spawn");
  ASSERT_EQ(processes.spawned.size(), 1U);
  EXPECT_EQ(processes.spawned[0].program, dir.path() / names.target);
  EXPECT_EQ(processes.spawned[0].working_dir, dir.path());
}

TEST_F(BackendThreadTest, MissingOrUnstartableBackendIsALaunchFailure) {
  fs::remove_all(dir.path() / "binaries");
  launch_thread(context());
  const std::string missing =
      "Backend introuvable (ni standalone ni onefile) dans " + dir.path().string();
  EXPECT_EQ(events().back(),
            "loading-error " + Json("Impossible de démarrer le serveur: " + missing).dump());
  EXPECT_EQ(testing::without_boot_echo(console.err_lines()),
            (std::vector<std::string>{
                "[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server",
                "[ERREUR] " + missing, "Erreur au lancement de FastAPI: " + missing}));
  EXPECT_EQ(trace.keys().back(), "fastapi_thread: spawn_failed");

  dir.write("binaries/backend/" + names.target, "backend");
  processes.spawn_error = "Permission denied (os error 13)";
  launch_thread(context());
  EXPECT_EQ(events().back(),
            "loading-error \"Impossible de démarrer le serveur: Permission denied (os error 13)\"");
  EXPECT_EQ(console.err_lines().back(),
            "Erreur au lancement de FastAPI: Permission denied (os error 13)");
  EXPECT_TRUE(window_ops().empty());
  std::lock_guard guard(slot->lock);
  EXPECT_FALSE(slot->child);
}

TEST_F(BackendThreadTest, WithoutTheApplicationFolderNoBackendIsLookedForElsewhere) {
  // A backend in the current folder is not the installation's: nothing stands in for the folder.
  fs::remove_all(dir.path() / "binaries");
  dir.write("cwd/binaries/backend/" + names.target, "backend");
  const auto previous = fs::current_path();
  fs::current_path(dir.path() / "cwd");
  launch_thread(context(std::nullopt));
  fs::current_path(previous);

  EXPECT_EQ(events().back(), "loading-error " + Json(std::string("Impossible de démarrer le "
                                                                 "serveur: ") +
                                                     kNoAppFolderText)
                                                    .dump());
  EXPECT_TRUE(processes.spawned.empty());
  EXPECT_TRUE(window_ops().empty());
}

TEST_F(BackendThreadTest, RefusedNavigationLeavesTheSplashWithAnError) {
  ready_at(1);
  shell.failures[fakes::OpKind::load_url] = "no page";
  launch_thread(context());
  EXPECT_EQ(events().back(), "loading-error \"Echec de navigation vers le backend : no page\"");
  // The main window stays out of sight: it has no page to show.
  EXPECT_EQ(window_ops(), (std::vector<Op>{{fakes::OpKind::keep_picture, "splashscreen", ""}}));
  EXPECT_TRUE(shell.has_window("splashscreen"));
  EXPECT_EQ(trace.keys().back(), "fastapi_thread: navigate_eval_failed: no page");
}

// The splash stays until the main window shows its page; a page that never paints still ends it.
TEST_F(BackendThreadTest, TheSplashClosesOnTheMainWindowsFirstFrameOrAtTheDeadline) {
  for (const bool paints : {true, false}) {
    SCOPED_TRACE(paints ? "the page paints" : "the page never paints");
    fakes::FakeWebShell ui;
    platform::WindowSpec main{"main", "index.html", true, "Veltara"};
    main.visible = false;
    ASSERT_TRUE(ui.create_window(main).ok());
    ASSERT_TRUE(ui.create_window({"splashscreen", "splash.html", true, "Veltara"}).ok());
    auto painted = std::make_shared<app::FrameSignal>();
    ui.set_window_event_handler([&](const std::string& label, const platform::WindowEvent& e) {
      if (label == "main" && e.kind == platform::WindowEventKind::first_frame) painted->mark();
      return false;
    });
    // The first frame of the loader page, before the hand-over, does not count.
    ASSERT_TRUE(ui.show("main").ok());
    ui.drain();
    ASSERT_TRUE(ui.hide("main").ok());
    ui.pages_paint = paints;
    ui.queue_posts = true;
    polls = 0;
    ready_at(1);
    BackendContext in_ui{ui,      processes, http,       edition, dir.path(),
                         "t",     "en",      "standard", slot,    [](std::chrono::milliseconds) {},
                         painted, 300ms};
    std::atomic<bool> done{false};
    std::thread worker([&] {
      launch_thread(in_ui);
      done = true;
    });
    const auto start = std::chrono::steady_clock::now();
    while (!done) {
      ui.drain();
      std::this_thread::sleep_for(1ms);
    }
    worker.join();
    ui.drain();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ui.has_window("splashscreen"));
    const auto keys = trace.keys();
    EXPECT_EQ(keys.back(), "fastapi_thread: main_window_shown");
    const bool deadline_said =
        console.out().find(
            "[App] La page principale n'est pas encore dessinee apres 300 ms : la "
            "fenetre de demarrage se ferme\n") != std::string::npos;
    EXPECT_EQ(deadline_said, !paints);
    if (!paints) {
      EXPECT_GE(took, 300ms);
    }
    // The splash closed after the main window was shown on its page, never before.
    const auto ops = ui.ops();
    const auto at = [&](fakes::OpKind kind, const std::string& label) {
      return std::find_if(ops.rbegin(), ops.rend(),
                          [&](const Op& op) { return op.kind == kind && op.label == label; });
    };
    EXPECT_GT(at(fakes::OpKind::show, "main"), at(fakes::OpKind::close, "splashscreen"));
    EXPECT_GT(at(fakes::OpKind::load_url, "main"), at(fakes::OpKind::show, "main"));
  }
}

TEST_F(BackendThreadTest, FailureToShowTheMainWindowIsOnlyTraced) {
  ready_at(1);
  shell.failures[fakes::OpKind::show] = "no display";
  launch_thread(context());
  const auto keys = trace.keys();
  EXPECT_NE(
      std::find(keys.begin(), keys.end(), "fastapi_thread: main_window_show_failed: no display"),
      keys.end());
  EXPECT_EQ(keys.back(), "fastapi_thread: main_window_shown");
  EXPECT_EQ(window_ops().size(), 4U);  // keep_picture, load_url, close, focus
  EXPECT_FALSE(shell.has_window("splashscreen"));
}

TEST_F(BackendThreadTest, ABackendAlreadyInTheSlotIsReleasedNotStopped) {
  auto log = std::make_shared<testing::CallLog>();
  slot->child = std::make_unique<testing::RecordingChild>(7, log);
  ready_at(1);
  launch_thread(context());
  EXPECT_EQ(log->snapshot(), std::vector<std::string>{"release 7"});
  std::lock_guard guard(slot->lock);
  EXPECT_EQ(slot->child->pid(), 4242);
}

// The shell quit while the backend was starting: the late backend is stopped at once, whole, and
// nothing waits for it or shows the main window.
TEST_F(BackendThreadTest, ABackendStartedAfterTheShutdownIsStoppedAtOnce) {
  slot->closed = true;
  ready_at(1);
  launch_thread(context());
  EXPECT_EQ(processes.log->snapshot(),
            (std::vector<std::string>{
                "spawn " + (dir.path() / "binaries/backend" / names.target).string(), "kill 4242",
                "wait 4242", "kill_tree 4242", "kill_adopted_orphans", "release 4242"}));
  EXPECT_EQ(polls, 0);
  EXPECT_FALSE(slot->child);
  EXPECT_TRUE(window_ops().empty());
}

// The thread touches windows only through the UI thread's queue: every window operation of the
// fake counts (and fails the test) when called from another thread.
TEST_F(BackendThreadTest, WindowsAreReachedOnlyFromTheUiThread) {
  fakes::FakeWebShell ui;
  platform::WindowSpec main{"main", "index.html", true, "Veltara"};
  main.visible = false;
  ASSERT_TRUE(ui.create_window(main).ok());
  ASSERT_TRUE(ui.create_window({"splashscreen", "splash.html", true, "Veltara"}).ok());
  ui.queue_posts = true;
  ready_at(2);
  BackendContext ctx{ui,  processes, http,       edition, dir.path(),
                     "t", "en",      "standard", slot,    [](std::chrono::milliseconds) {}};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    launch_thread(ctx);
    done = true;
  });
  while (!done) {  // the UI thread's loop
    ui.drain();
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  ui.drain();
  EXPECT_EQ(ui.off_ui_thread_calls(), 0);
  EXPECT_EQ(ui.ops_of(fakes::OpKind::emit).size(), 2U * 7U);
  EXPECT_EQ(ui.ops_of(fakes::OpKind::focus).size(), 1U);
  EXPECT_FALSE(ui.has_window("splashscreen"));
}

TEST_F(BackendThreadTest, BackendStartsWithTheFourVariablesInItsOwnFolder) {
  edition.id = "korvane";
  ready_at(1);
  launch_thread(context());
  ASSERT_EQ(processes.spawned.size(), 1U);
  const auto& desc = processes.spawned[0];
  EXPECT_EQ(desc.program, dir.path() / "binaries" / "backend" / names.target);
  EXPECT_EQ(desc.working_dir, dir.path() / "binaries" / "backend");
  EXPECT_TRUE(desc.args.empty());
  EXPECT_TRUE(desc.no_window);
  EXPECT_FALSE(desc.detached);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"VELTARA_SECURITY_TOKEN", "secret-token"},
      {"VELTARA_NETWORK_MODE", "standard"},
      {"VELTARA_EDITION", "korvane"},
      {"VELTARA_STRICT_ASSET_COVERAGE", "0"}};
  EXPECT_EQ(desc.added_env, env);
}

}  // namespace
}  // namespace veltara::backend

namespace veltara::backend {
namespace {

// Trust is bound to the process we started: the port answers for it only while its listener is
// the backend's (or a descendant's).
TEST_F(BackendThreadTest, AStrangerListeningOnThePortEndsTheWaitAtOnceWithoutAskingIt) {
  processes.owner = [] { return platform::PortOwner::other; };
  ready_at(1);  // the stranger says it is ready
  launch_thread(context());

  auto expected = progress(1);
  expected.push_back("loading-error \"" + std::string(kPortTakenText) + "\"");
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(http.requests.empty());
  EXPECT_TRUE(window_ops().empty());
  EXPECT_EQ(processes.owner_queries, std::vector<long>{4242});
  EXPECT_EQ(trace.keys().back(), "fastapi_thread: wait_for_server_failed");
  EXPECT_EQ(testing::without_boot_echo(console.err_lines()).back(),
            "Erreur au démarrage du serveur: " + std::string(kPortTakenText));
}

TEST_F(BackendThreadTest, AStrangerTakingThePortWhileTheBackendAnswersIsNotTrusted) {
  int asked = 0;
  processes.owner = [&asked] {
    return ++asked <= 1 ? platform::PortOwner::ours : platform::PortOwner::other;
  };
  ready_at(1);
  launch_thread(context());
  EXPECT_EQ(events().back(), "loading-error \"" + std::string(kPortTakenText) + "\"");
  EXPECT_TRUE(window_ops().empty());
}

TEST_F(BackendThreadTest, NobodyListeningYetIsNotAskedAndTheWaitGoesOn) {
  int asked = 0;
  processes.owner = [&asked] {
    return ++asked <= 3 ? platform::PortOwner::nobody : platform::PortOwner::ours;
  };
  ready_at(1);
  launch_thread(context());
  EXPECT_EQ(http.requests.size(), 1U);
  EXPECT_EQ(sleeps.front(), 500);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 500), 3);
  EXPECT_EQ(shell.ops_of(fakes::OpKind::show).size(), 1U);
}

struct EarlyExit {
  int status;
  std::string text;
};

class EarlyExitTest : public BackendThreadTest, public ::testing::WithParamInterface<EarlyExit> {};

TEST_P(EarlyExitTest, ABackendEndingBeforeItIsReadyEndsTheWaitWithItsStatus) {
  processes.owner = [] { return platform::PortOwner::nobody; };
  int polls_before_exit = 2;
  processes.child_exit = [&]() -> std::optional<int> {
    if (polls_before_exit-- > 0) return std::nullopt;
    return GetParam().status;
  };
  launch_thread(context());

  auto expected = progress(3);
  expected.push_back("loading-error \"" + GetParam().text + "\"");
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(sleeps, std::vector<long>(2, 500));
  EXPECT_EQ(early_exit_text(GetParam().status), GetParam().text);
  // Still recorded, so quitting still sweeps what it may have left.
  std::lock_guard guard(slot->lock);
  EXPECT_TRUE(slot->child);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, EarlyExitTest,
    ::testing::Values(EarlyExit{1, "Le serveur s'est arrêté avant d'être prêt (code de sortie 1)"},
                      EarlyExit{0, "Le serveur s'est arrêté avant d'être prêt (code de sortie 0)"},
                      EarlyExit{-11, "Le serveur s'est arrêté avant d'être prêt (signal 11)"}));

}  // namespace
}  // namespace veltara::backend

namespace veltara::backend {
namespace {

// In a forked copy of the test, the system refuses every new thread (as it does at its process
// limit); starting the backend thread must answer an error, not abort the process.
TEST_F(BackendThreadTest, ABackendThreadTheSystemRefusesIsAnErrorNotAnAbort) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
      ::_exit(2);
    }
    try {
      const auto started = start_launch_thread(context());
      ::_exit(!started.ok() && started.error().starts_with(
                                   "[Startup] Impossible de démarrer le thread du serveur : ")
                  ? 0
                  : 1);
    } catch (...) {
      ::_exit(3);  // escaped: in the shell nothing would have caught it
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace veltara::backend
