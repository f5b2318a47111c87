// qel-standin: plays the QEL command-line tool for the shell's tests.
//
//   qel --version                      "qel-standin 1.4.2"; exit code 0, or the number in a file
//                                      named like the tool plus ".version-exit" beside it
//   qel check [--profile P] MODEL      stdout "check <P|aucun>" then each "#! diag TEXT";
//                                      stderr each "#! check-err TEXT"; exit "#! check-exit N"
//   qel fmt MODEL                      rewrites MODEL in place (spaces collapsed, lines trimmed);
//                                      "#! fmt-fail [TEXT]": exit 1, TEXT (if any) on stderr
//   qel explain CODE                   known codes on stdout (exit 0); others on stderr (exit 2)
//   qel build [--profile P] MODEL -o IR  writes IR {"qelir":1,"profil":P,"source":text};
//                                      "#! build-exit N": writes nothing, exit N
//   qel run IR -o RESULTS              writes RESULTS; the source's directives:
//                                      "#! run-sleep S"      a child process sleeps S seconds
//                                                            and the tool waits for it
//                                      "#! run-pidfile PATH" writes "<tool pid> <child pid>"
//                                      "#! run-flood BYTES"  BYTES to each of stdout and stderr,
//                                                            interleaved
//                                      "#! run-exit N"       exit code
//                                      "#! run-no-results"   writes no results file
//
// Directives are lines of the model beginning with "#! ". Whatever the command, a QEL_ENGINE
// variable in the environment is reported on stderr as "QEL_ENGINE=<value>" (the shell must
// never pass it on).
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the first "#! key value" line (empty when the key stands alone); nothing if absent.
bool directive(const std::string& model, const std::string& key, std::string* value = nullptr) {
  std::istringstream lines(model);
  std::string line;
  const std::string prefix = "#! " + key;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    if (!rest.empty() && rest[0] != ' ') continue;
    if (value) *value = rest.empty() ? "" : rest.substr(1);
    return true;
  }
  return false;
}

std::vector<std::string> directives(const std::string& model, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream lines(model);
  std::string line;
  const std::string prefix = "#! " + key + " ";
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

int number(const std::string& model, const std::string& key, int fallback) {
  std::string value;
  return directive(model, key, &value) ? std::atoi(value.c_str()) : fallback;
}

std::string formatted(const std::string& model) {
  std::istringstream lines(model);
  std::string line;
  std::string out;
  while (std::getline(lines, line)) {
    std::string collapsed;
    for (char c : line) {
      if ((c == ' ' || c == '\t') && (collapsed.empty() || collapsed.back() == ' ')) continue;
      collapsed += c == '\t' ? ' ' : c;
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    out += collapsed + "\n";
  }
  return out;
}

int usage() {
  std::cerr << "usage: qel --version | check | fmt | explain | build | run\n";
  return 64;
}

int run(const std::string& ir_path, const std::string& results_path) {
  const std::string source = nlohmann::json::parse(read_file(ir_path)).value("source", "");
  std::string value;
  if (directive(source, "run-flood", &value)) {
    const long total = std::atol(value.c_str());
    const std::string chunk(4096, 'x');
    for (long written = 0; written < total; written += static_cast<long>(chunk.size())) {
      const size_t n = static_cast<size_t>(std::min<long>(total - written, 4096));
      std::fwrite(chunk.data(), 1, n, stdout);
      std::fwrite(chunk.data(), 1, n, stderr);
    }
    std::fflush(stdout);
  }
  if (directive(source, "run-sleep", &value)) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl("/bin/sleep", "sleep", value.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string pidfile;
    if (directive(source, "run-pidfile", &pidfile)) {
      std::ofstream(pidfile + ".tmp") << ::getpid() << " " << child << "\n";
      std::rename((pidfile + ".tmp").c_str(), pidfile.c_str());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  std::cout << "run: " << directives(source, "diag").size() << " diagnostics\n";
  std::cerr << "run: notes\n";
  if (!directive(source, "run-no-results")) {
    nlohmann::json results = {{"resultats", "ok"},
                              {"lignes", std::count(source.begin(), source.end(), '\n')}};
    std::ofstream(results_path) << results.dump();
  }
  return number(source, "run-exit", 0);
}

int version() {
  std::cout << "qel-standin 1.4.2\n";
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 0;
  const std::string code = read_file(std::string(self, static_cast<size_t>(n)) + ".version-exit");
  return code.empty() ? 0 : std::atoi(code.c_str());
}

int explain(const std::string& code) {
  if (code == "QE001") {
    std::cout << "QE001 : le modèle est vide.\n";
    return 0;
  }
  if (code == "QE042") {
    std::cout << "QE042 : unité inconnue dans une quantité.\n";
    return 0;
  }
  std::cerr << "code inconnu : " << code << "\n";
  return 2;
}

int check(const std::string& model_path, const std::string& profile) {
  const std::string model = read_file(model_path);
  std::cout << "check " << profile << "\n";
  for (const auto& d : directives(model, "diag")) std::cout << d << "\n";
  for (const auto& e : directives(model, "check-err")) std::cerr << e << "\n";
  return number(model, "check-exit", 0);
}

int fmt(const std::string& model_path) {
  const std::string model = read_file(model_path);
  std::string text;
  if (directive(model, "fmt-fail", &text)) {
    if (!text.empty()) std::cerr << text << "\n";
    return 1;
  }
  std::ofstream(model_path, std::ios::binary | std::ios::trunc) << formatted(model);
  return 0;
}

int build(const std::string& model_path, const std::string& ir_path, const std::string& profile) {
  const std::string model = read_file(model_path);
  if (int code = number(model, "build-exit", 0); code != 0) {
    std::cerr << "build: échec " << code << "\n";
    return code;
  }
  nlohmann::json ir = {{"qelir", 1}, {"profil", profile}, {"source", model}};
  std::ofstream(ir_path) << ir.dump();
  std::cout << "build: ok\n";
  std::cerr << "build: notes\n";
  return 0;
}

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "--version") return version();
  if (command == "explain" && args.size() == 2) return explain(args[1]);
  std::string profile = "aucun";
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--profile" && i + 1 < args.size()) {
      profile = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  if (command == "check" && rest.size() == 1) return check(rest[0], profile);
  if (command == "fmt" && rest.size() == 1) return fmt(rest[0]);
  if (command == "build" && rest.size() == 3 && rest[1] == "-o") {
    return build(rest[0], rest[2], profile);
  }
  if (command == "run" && rest.size() == 3 && rest[1] == "-o") return run(rest[0], rest[2]);
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (const char* engine = std::getenv("QEL_ENGINE")) {
      std::cerr << "QEL_ENGINE=" << engine << "\n";
    }
    return dispatch(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // A malformed input file: reported, and the tool dies as an uncaught exception would.
    std::cerr << "qel-standin: " << e.what() << "\n";
    std::abort();
  }
}
