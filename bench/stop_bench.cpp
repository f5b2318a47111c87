// stop_backend with a backend that honours the shutdown request: how long the whole sequence takes
// beyond its 500 ms grace pause (target: at most 50 ms), split into the part before the pause (the
// shutdown request) and the part after it (kill, wait, tree, image-name and command-line kills).
// The backend is the substitute backend (or the program given), started under a name of its own
// so that the image-name kills touch nothing else. Port 8001 must be free.
//
//   veltara-bench-stop [rounds=5] [backend-program]

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "bench_row.hpp"
#include "main/backend/launch.hpp"
#include "main/backend/shutdown.hpp"
#include "platform/posix/http.hpp"
#include "platform/posix/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

bool ready(veltara::platform::HttpClient& http) {
  veltara::platform::HttpRequest request;
  request.url = veltara::backend_address::kReadyUrl.c_str();
  request.connect_timeout = std::chrono::milliseconds(500);
  request.read_timeout = std::chrono::milliseconds(800);
  auto answer = http.send(request);
  if (!answer || answer->status != 200) return false;
  auto json = veltara::parse_json_strict(answer->body);
  return json && json->is_object() && json->value("ready", false);
}

bool listening(veltara::platform::HttpClient& http) {
  veltara::platform::HttpRequest request;
  request.url = veltara::backend_address::kReadyUrl.c_str();
  request.connect_timeout = std::chrono::milliseconds(300);
  request.total_timeout = std::chrono::milliseconds(1000);
  return http.send(request).ok();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One stop_backend, split at its grace pause.
struct Round {
  double total_ms = 0;
  double before_pause_ms = 0;
  double after_pause_ms = 0;
};

struct Stage {
  veltara::platform::Processes& processes;
  veltara::platform::HttpClient& http;
  const veltara::editions::EditionManifest& edition;
  fs::path exe;
  fs::path dir;
};

// Starts the backend, waits until it is ready and stops it. Nothing when a step fails.
std::optional<Round> stop_once(const Stage& stage) {
  veltara::platform::SpawnSpec desc;
  desc.program = stage.exe;
  desc.working_dir = stage.dir;
  desc.added_env = veltara::backend::backend_environment("bench-token", "standard", stage.edition);
  desc.added_env.emplace_back("VELTARA_DEMO_READY_DELAY_MS", "0");
  auto child = stage.processes.spawn(desc);
  if (!child) {
    std::fprintf(stderr, "start failed: %s\n", child.error().c_str());
    return std::nullopt;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!ready(stage.http)) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "backend not ready\n");
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto slot = std::make_shared<veltara::app::BackendSlot>();
  slot->child = std::move(*child);

  Clock::time_point pause_start;
  Clock::time_point pause_end;
  const auto start = Clock::now();
  veltara::backend::stop_backend(
      {stage.processes, stage.http, stage.edition, slot, [&](std::chrono::milliseconds d) {
         pause_start = Clock::now();
         std::this_thread::sleep_for(d);
         pause_end = Clock::now();
       }});
  const auto end = Clock::now();
  if (listening(stage.http)) {
    std::fprintf(stderr, "the backend still answers after stop_backend\n");
    return std::nullopt;
  }
  return Round{Ms(end - start).count(), Ms(pause_start - start).count(),
               Ms(end - pause_end).count()};
}

int run(int rounds, const fs::path& program) {
  auto http = veltara::platform::posix::make_http_client();
  auto processes = veltara::platform::posix::make_processes();
  if (listening(*http)) {
    std::fprintf(stderr, "something already listens on 127.0.0.1:8001; not measuring\n");
    return 2;
  }

  veltara::editions::EditionManifest edition;
  edition.backend_name = "vbench" + std::to_string(::getpid());
  const auto names = veltara::backend::backend_file_names(edition);
  const fs::path dir =
      fs::temp_directory_path() / ("veltara-bench-stop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path exe = dir / names.target;
  std::error_code ec;
  fs::create_hard_link(program, exe, ec);
  if (ec) fs::copy_file(program, exe);

  const Stage stage{*processes, *http, edition, exe, dir};
  std::vector<double> beyond;
  std::vector<double> before_pause;
  std::vector<double> after_pause;
  for (int round = 1; round <= rounds; ++round) {
    const auto stopped = stop_once(stage);
    if (!stopped) return 1;
    before_pause.push_back(stopped->before_pause_ms);
    after_pause.push_back(stopped->after_pause_ms);
    beyond.push_back(before_pause.back() + after_pause.back());
    std::printf(
        "round %d: total %.1f ms, beyond the pause %.1f ms (request %.1f ms, after the "
        "pause %.1f ms)\n",
        round, stopped->total_ms, beyond.back(), before_pause.back(), after_pause.back());
  }
  fs::remove_all(dir, ec);
  const double worst = *std::max_element(beyond.begin(), beyond.end());
  std::printf(
      "stop_backend beyond its 500 ms pause: median %.1f ms, max %.1f ms (target <= 50 "
      "ms); request median %.1f ms, after the pause median %.1f ms\n",
      median(beyond), worst, median(before_pause), median(after_pause));
  bench::row(
      "stop: stop_backend beyond its pause",
      bench::format("%.1f ms median", median(beyond)) + bench::format(", %.1f ms max", worst),
      "500 ms grace pause", -1, "<= 50 ms", bench::verdict(worst <= 50));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
#ifdef VELTARA_BENCH_BACKEND
  fs::path program = VELTARA_BENCH_BACKEND;
#else
  fs::path program;
#endif
  if (argc > 2) program = argv[2];
  if (program.empty() || !fs::exists(program)) {
    std::fprintf(stderr, "no backend program (build veltara-demo-backend or pass one)\n");
    return 2;
  }
  try {
    return run(rounds, program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltara-bench-stop: %s\n", e.what());
    return 1;
  }
}
