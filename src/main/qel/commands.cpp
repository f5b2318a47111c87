/*
 * Runs the QEL tool on model text for the page's commands. Check, format and execution share one
 * path: test that the module is open, find the tool, write the source into a private folder, run
 * the tool there and turn its outcome into the answer. An execution adds a second stage, in which
 * the lowered model goes either back to the tool or to the backend's engine over HTTP. Unless
 * kept, the folder is deleted when the command returns, so files are read back before then.
 */
#include "main/qel/commands.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>

#include "base/files.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "main/qel/text.hpp"

namespace veltara::qel {
namespace {

namespace fs = std::filesystem;

// Fixed names are enough because each command works in its own folder; the build and run stages
// find each other's files through them.
constexpr const char* kModel = "modele.qel";
constexpr const char* kLowered = "modele.qelir.json";
constexpr const char* kResults = "resultats.json";

// An unset module_open callback counts as a closed module, so the command is refused.
Result<void> available(const Host& host) {
  if (host.module_open && host.module_open("qel")) return {};
  return make_error("QEL n'est pas embarqué dans cette édition.");
}

Result<void> check_profile(const std::optional<std::string>& profil) {
  // A missing profile passes, and with_profile then leaves the option off the command line.
  if (!profil || *profil == "core" || *profil == "identification" || *profil == "extended") {
    return {};
  }
  return make_error("Profil inconnu : " + *profil);
}

bool is_diagnostic_code(std::string_view code) {
  // Accepts QE and exactly three digits: QE042 passes, while QE42, qe042 and QE0421 do not. The
  // size test comes first so that both index reads are in bounds.
  if (code.size() != 5 || code[0] != 'Q' || code[1] != 'E') return false;
  return std::all_of(code.begin() + 2, code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<ToolLocation> find_tool(const Host& host, const QelState& state) {
  auto tool = locate_tool(host, state);
  if (!tool) return make_error("QEL est introuvable.");
  return std::move(*tool);
}

// The command's private folder under the user's private temporary root, removed when the command
// ends unless asked to stay.
class WorkingFolder {
 public:
  static Result<WorkingFolder> create(const Host& host, const std::string& name) {
    auto root = host.env.private_temp_dir();
    if (!root) return make_error("Répertoire de travail : " + root.error());
    WorkingFolder folder(*root / name);
    std::error_code ec;
    fs::remove_all(folder.path_, ec);  // what an earlier process left under the same name
    // This call resets ec, so a failed removal does not stop the command by itself; only a failure
    // to create the folder does.
    fs::create_directories(folder.path_, ec);
    if (ec) {
      // Keeps the destructor from deleting a path that this object did not manage to create.
      folder.keep_ = true;
      return make_error("Répertoire de travail : " + files::error_text(ec));
    }
    return folder;
  }
  WorkingFolder(WorkingFolder&& other) noexcept
      : path_(std::move(other.path_)), keep_(other.keep_) {
    // The folder now belongs to the new object. The old one is marked as kept because its
    // moved-from path is unspecified and must not reach remove_all.
    other.keep_ = true;
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  WorkingFolder& operator=(WorkingFolder&&) = delete;
  ~WorkingFolder() {
    if (keep_) return;
    // The error_code form avoids a filesystem_error, which would end the process if it left a
    // destructor. A folder that cannot be removed is left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

  const fs::path& path() const { return path_; }
  fs::path file(const char* name) const { return path_ / name; }
  void keep() { keep_ = true; }

 private:
  explicit WorkingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  bool keep_ = false;
};

Result<void> write_model(const WorkingFolder& folder, const std::string& source) {
  auto written = files::write_atomic(folder.file(kModel), source);
  if (!written) return make_error(std::string("Écriture de ") + kModel + " : " + written.error());
  return {};
}

// "veltara-qel-" and a number that no other command of this process has used: the instant for
// check and format, the execution's token followed by the instant for an execution. Tokens are the
// page's own and may repeat (0 for every run that cannot be interrupted): the token alone would let
// two runs share, and delete, each other's folder.
std::string folder_name(std::optional<uint64_t> jeton) {
  const std::string instant = std::to_string(unique_instant());
  // With token 7 and instant 1000 the name is "veltara-qel-7-1000"; without a token it is
  // "veltara-qel-1000".
  return "veltara-qel-" + (jeton ? std::to_string(*jeton) + "-" + instant : instant);
}

Result<WorkingFolder> folder_with_model(const Host& host, std::optional<uint64_t> jeton,
                                        const std::string& source) {
  auto folder = WorkingFolder::create(host, folder_name(jeton));
  if (!folder) return failure(folder);
  // If the write fails, the early return destroys the folder object, which deletes the new
  // directory.
  VELTARA_TRY(write_model(*folder, source));
  return folder;
}

std::vector<std::string> with_profile(std::vector<std::string> args,
                                      const std::optional<std::string>& profil) {
  if (profil) {
    args.push_back("--profile");
    args.push_back(*profil);
  }
  return args;
}

}  // namespace

Json to_json(const QelSortie& s) {
  Json out = Json::object();
  out["code"] = s.code;
  out["sortie"] = s.sortie;
  out["journal"] = s.journal;
  // The key is present even without results, as null, so the answer has the same four fields in
  // every case.
  out["resultats"] = s.resultats ? Json(*s.resultats) : Json(nullptr);
  return out;
}

// Returns the clock's nanoseconds, or one more than the last value handed out when the clock stood
// still or went back. With a last value of 1000, a clock at 1000 or 900 gives 1001 and a clock at
// 5000 gives 5000.
uint64_t unique_instant() {
  static std::atomic<uint64_t> last{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before the epoch counts as zero; a plain cast would wrap to a huge number, and
  // later values would have to climb from there.
  const uint64_t now = ns > 0 ? static_cast<uint64_t>(ns) : 0;
  uint64_t previous = last.load();
  uint64_t next = 0;
  do {
    next = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

// A nonzero exit code is not a failure here: it is returned with the tool's output and log, and an
// error means that the check could not be run.
Result<QelSortie> qel_verifier(const Host& host, QelState& state, const std::string& source,
                               const std::optional<std::string>& profil) {
  VELTARA_TRY(available(host));
  VELTARA_TRY(check_profile(profil));
  auto tool = find_tool(host, state);
  if (!tool) return failure(tool);
  auto folder = folder_with_model(host, std::nullopt, source);
  if (!folder) return failure(folder);
  const auto args = with_profile({"check"}, profil);
  auto all = args;
  all.push_back(path_text(folder->file(kModel)));
  auto ran = run_tool(host, state, tool->path, all, folder->path(), 0);
  if (!ran) return failure(ran);
  return QelSortie{ran->code, std::move(ran->out), std::move(ran->err), std::nullopt};
}

Result<std::string> qel_formater(const Host& host, QelState& state, const std::string& source) {
  VELTARA_TRY(available(host));
  auto tool = find_tool(host, state);
  if (!tool) return failure(tool);
  auto folder = folder_with_model(host, std::nullopt, source);
  if (!folder) return failure(folder);
  auto ran = run_tool(host, state, tool->path, {"fmt", path_text(folder->file(kModel))},
                      folder->path(), 0);
  if (!ran) return failure(ran);
  // On a nonzero exit the tool's trimmed error output becomes the message, and the model file is
  // not read back.
  if (ran->code != 0) return make_error(std::string(trim(ran->err)));
  // The formatted text is taken from the model file, which the tool rewrites in place, and not
  // from its standard output.
  auto text = files::read_text(folder->file(kModel));
  if (!text) return make_error("Relecture après formatage : " + text.error());
  return std::move(*text);
}

Result<std::string> qel_expliquer(const Host& host, QelState& state, const std::string& code) {
  VELTARA_TRY(available(host));
  const std::string trimmed(trim(code));
  // Checked before the tool is looked up. It also keeps other text, such as a word with a leading
  // dash, from reaching the command line as an option.
  if (!is_diagnostic_code(trimmed)) return make_error("Code de diagnostic invalide : " + trimmed);
  auto tool = find_tool(host, state);
  if (!tool) return failure(tool);
  // No model file is involved, so the tool runs in the ordinary temporary folder and nothing has
  // to be removed afterwards.
  auto ran = run_tool(host, state, tool->path, {"explain", trimmed}, host.env.temp_dir(), 0);
  if (!ran) return failure(ran);
  // The explanation is whichever stream holds text, standard output first; the exit code is not
  // consulted.
  return is_blank(ran->out) ? std::move(ran->err) : std::move(ran->out);
}

namespace {

// The lowered model run by the tool itself: its code, output, log and results file.
Result<QelSortie> run_locally(const Host& host, QelState& state, const fs::path& tool,
                              const WorkingFolder& folder, uint64_t jeton) {
  auto ran =
      run_tool(host, state, tool,
               {"run", path_text(folder.file(kLowered)), "-o", path_text(folder.file(kResults))},
               folder.path(), jeton);
  if (!ran) return failure(ran);
  QelSortie result{ran->code, std::move(ran->out), std::move(ran->err), std::nullopt};
  // A results file that cannot be read leaves resultats empty instead of failing the command, so
  // the code and log of an unsuccessful run still reach the page.
  if (auto text = files::read_text(folder.file(kResults))) result.resultats = std::move(*text);
  return result;
}

// How long the engine may compute one model: a large model runs for minutes.
constexpr std::chrono::milliseconds kEngineRunTimeout = std::chrono::seconds{600};

// The lowered model sent to the backend's Vantor engine, when the backend listening is ours.
Result<QelSortie> run_on_vantor(const Host& host, const WorkingFolder& folder) {
  auto lowered = files::read_text(folder.file(kLowered));
  if (!lowered) return make_error("Relecture du modèle abaissé : " + lowered.error());
  // An unset callback skips this test. When the listener is not ours, the command ends before the
  // model is sent to it.
  if (host.backend_listening && !host.backend_listening()) {
    return make_error(std::string("Vantor est injoignable : ") + kStrangerListener);
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = backend_address::kEngineRunUrl.c_str();
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(*lowered);
  request.total_timeout = kEngineRunTimeout;
  auto answer = host.http.send(request);
  if (!answer) return make_error("Vantor est injoignable : " + answer.error());
  QelSortie result;
  // The HTTP status is mapped to a code like a tool's: 200 gives 0 with the body as results, 404
  // gives 1 and 503 gives 3, both with the body in the log. Only a request without an answer is an
  // error.
  if (answer->status < 400) {
    result.code = 0;
    result.resultats = utf8_lossy(answer->body);
  } else {
    result.code = answer->status < 500 ? 1 : 3;
    result.journal =
        "Vantor a répondu " + std::to_string(answer->status) + " :\n" + utf8_lossy(answer->body);
  }
  return result;
}

}  // namespace

Result<QelSortie> qel_executer(const Host& host, QelState& state, const Execution& x) {
  VELTARA_TRY(available(host));
  VELTARA_TRY(check_profile(x.profil));
  // Without a named engine, or with "rust", the tool runs the lowered model itself; other names
  // are refused before a folder is created.
  const bool vantor = x.moteur && *x.moteur == "vantor";
  if (x.moteur && !vantor && *x.moteur != "rust")
    return make_error("Moteur inconnu : " + *x.moteur);
  auto tool = find_tool(host, state);
  if (!tool) return failure(tool);
  auto folder = folder_with_model(host, x.jeton, x.source);
  if (!folder) return failure(folder);
  // Set before the build, so the folder stays whichever later step returns early.
  if (x.conserver) folder->keep();

  auto build_args = with_profile({"build"}, x.profil);
  build_args.push_back(path_text(folder->file(kModel)));
  build_args.push_back("-o");
  build_args.push_back(path_text(folder->file(kLowered)));
  auto built = run_tool(host, state, tool->path, build_args, folder->path(), x.jeton);
  if (!built) return failure(built);
  // A model that does not build ends the command normally, with the build's own code and output,
  // and no engine is started.
  if (built->code != 0) {
    return QelSortie{built->code, std::move(built->out), std::move(built->err), std::nullopt};
  }

  // The local run carries the same token as the build. The engine's request takes none and is
  // bounded by kEngineRunTimeout instead.
  auto result = vantor ? run_on_vantor(host, *folder)
                       : run_locally(host, state, tool->path, *folder, x.jeton);
  if (!result) return failure(result);
  if (x.conserver) {
    (void)write_model(*folder, x.source);
    result->journal += "\n[QEL] Fichiers conservés : " + path_text(folder->path());
  }
  // The build's text goes in front, so output and log read in the order of the two stages. The
  // engine leaves sortie empty, so there only the build's output shows.
  result->sortie = std::move(built->out) + result->sortie;
  result->journal = std::move(built->err) + result->journal;
  return result;
}

// Tries the databases folder of the tool's home, then the one beside the executable. The first
// that holds a base is the answer; the two lists are not merged.
Json qel_bases(const Host& host, const QelState& state) {
  std::vector<fs::path> folders;
  if (auto home = tool_home(host, state)) folders.push_back(fs::path(*home) / "databases");
  if (auto tool = locate_tool(host, state))
    folders.push_back(tool->path.parent_path() / "databases");
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable folder is passed over, and the next one is tried.
    if (ec) continue;
    std::vector<std::string> names;
    // A failed increment turns the iterator into the end iterator, so the loop stops and keeps the
    // names found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The names go into a JSON answer, which has to be UTF-8 text.
      if (!is_valid_utf8(name)) continue;
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos || name.find_first_not_of('.') == std::string::npos) continue;
      // Only the text after the last dot counts, and case matters: "base.v2.qedb" is listed,
      // "base.qedb.bak" and "base.QEDB" are not.
      if (name.compare(dot + 1, std::string::npos, "qedb") == 0) names.push_back(name);
    }
    if (names.empty()) continue;
    // Directory order is unspecified; sorting gives the page the same order at each call.
    std::sort(names.begin(), names.end());
    Json out = Json::object();
    out["dossier"] = path_text(folder);
    out["bases"] = names;
    return out;
  }
  Json out = Json::object();
  out["dossier"] = nullptr;
  out["bases"] = Json::array();
  return out;
}

// NOLINTNEXTLINE(readability-function-size): a table, one row per command
std::vector<bridge::Command> qel_commands(const Host& host, QelState& state) {
  using bridge::ArgType;
  using bridge::Run;
  using A = const bridge::Args&;
  using C = const bridge::Caller&;
  // A failure of the worker itself (an exception) surfaces as "Tâche interrompue : ...".
  const auto guarded = [](auto work) -> Result<Json> {
    try {
      return work();
    } catch (const std::exception& e) {
      return make_error(std::string("Tâche interrompue : ") + e.what());
    }
  };
  const auto sortie = [](Result<QelSortie> r) -> Result<Json> {
    if (!r) return failure(r);
    return to_json(*r);
  };
  // The handlers hold host and state by reference, so both must outlive the table. The guarded and
  // sortie helpers are captured by copy because they are locals that are gone once the table is
  // returned.
  return {
      {"qel_info",
       Run::blocking,
       {},
       [&host, &state](A, C) -> Result<Json> {
         try {
           return qel_info(host, state);
         } catch (const std::exception&) {
           // An exception is answered with the absent form and not as an error.
           return qel_info_absent();
         }
       }},
      {"qel_epingler",
       Run::sync,
       {{"chemin", ArgType::optional_text}, {"racine", ArgType::optional_text}},
       [&state](A a, C) -> Result<Json> {
         qel_epingler(state, a.optional_text("chemin"), a.optional_text("racine"));
         return Json(nullptr);
       }},
      {"qel_bases",
       Run::blocking,
       {},
       [&host, &state](A, C) -> Result<Json> {
         try {
           return qel_bases(host, state);
         } catch (const std::exception&) {
           // An exception gives the same answer as a search that found no bases.
           Json out = Json::object();
           out["dossier"] = nullptr;
           out["bases"] = Json::array();
           return out;
         }
       }},
      {"qel_verifier",
       Run::blocking,
       {{"source", ArgType::text}, {"profil", ArgType::optional_text}},
       [&host, &state, guarded, sortie](A a, C) {
         return guarded([&] {
           return sortie(qel_verifier(host, state, a.text("source"), a.optional_text("profil")));
         });
       }},
      {"qel_executer",
       Run::blocking,
       {{"jeton", ArgType::u64},
        {"source", ArgType::text},
        {"profil", ArgType::optional_text},
        {"moteur", ArgType::optional_text},
        {"conserver", ArgType::optional_boolean}},
       [&host, &state, guarded, sortie](A a, C) {
         return guarded([&] {
           Execution x{a.u64("jeton"), a.text("source"), a.optional_text("profil"),
                       a.optional_text("moteur"), a.optional_boolean("conserver").value_or(false)};
           return sortie(qel_executer(host, state, x));
         });
       }},
      {"qel_interrompre",
       Run::blocking,
       {{"jeton", ArgType::u64}},
       [&host, &state](A a, C) -> Result<Json> {
         // The token is the one the page gave to qel_executer; check, format and explain run under
         // token 0.
         return Json(qel_interrompre(host, state, a.u64("jeton")));
       }},
      {"qel_formater",
       Run::blocking,
       {{"source", ArgType::text}},
       [&host, &state, guarded](A a, C) {
         return guarded([&] { return as_json(qel_formater(host, state, a.text("source"))); });
       }},
      {"qel_expliquer",
       Run::blocking,
       {{"code", ArgType::text}},
       [&host, &state, guarded](A a, C) {
         return guarded([&] { return as_json(qel_expliquer(host, state, a.text("code"))); });
       }},
  };
}

}  // namespace veltara::qel
