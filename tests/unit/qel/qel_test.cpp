// The modelling tool's logic against a scripted tool: where it is found, how it is run, what
// the page gets back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "capture.hpp"
#include "fake_platform.hpp"
#include "fake_tool.hpp"
#include "main/phreeqc/phreeqc.hpp"
#include "main/qel/commands.hpp"
#include "main/qel/text.hpp"
#include "main/qel/tool.hpp"

namespace veltara::qel {
namespace {

namespace fs = std::filesystem;
using platform::CapturedOutput;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using veltara::testing::FakeTool;
using veltara::testing::ToolCall;

// Expected paths are built from this name, and the PATH fallback starts it bare. The JSON text
// expected from that fallback spells it out as "qel", so the two must change together.
const std::string kExe = "qel";  // this platform's tool name

// Wires the commands to fakes and a temporary tree. A test scripts the tool through
// processes.behave, calls a command with host and state, then reads processes.calls(),
// http.requests or the disk to see what was done. A file placed at app/qel counts as the shipped
// tool, which is the last candidate before the search path.
class QelTest : public ::testing::Test {
 protected:
  QelTest() {
    // The shipped candidates are derived from this file's parent folder. The executable itself is
    // not created, since only its path matters.
    env.exe = dir / "app" / "veltara";
    env.temp = dir / "temp";
    env.private_temp = dir / "private";
    fs::create_directories(env.temp);
    fs::create_directories(env.private_temp);
    // Both program roots are named but not created, so they add candidates that fail the file test
    // until a test puts a file there.
    env.vars["ProgramFiles"] = (dir / "pf").string();
    env.vars["ProgramFiles(x86)"] = (dir / "pf86").string();
  }

  // Creates an (empty) file and returns its path.
  fs::path file(const fs::path& path) {
    // Creating the parents first lets a test name a deep path in one call; without them the stream
    // below would fail to open and the file would be missing without any error.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is closed and the byte is on disk when the statement ends,
    // before a test can look for the file.
    std::ofstream(path).put('x');
    return path;
  }

  // Lists what is left in the private root. Directory order is unspecified, so callers test only
  // for emptiness or a count: empty means each command removed its folder, one means a single
  // folder was kept.
  std::vector<std::string> working_folders() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(env.private_temp)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Declared before the fakes because the constructor derives their paths from it, and members are
  // destroyed in reverse order, so the tree outlives them.
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeRegistry registry;
  FakeTool processes;
  fakes::FakeHttpClient http;
  // The host's feature callback reads this flag at each call, so flipping it in the middle of a
  // test closes the edition without rebuilding the host.
  bool qel_open = true;
  // Declared after the fakes it is wired to, as members are initialised in declaration order.
  // Tests change env, registry and processes afterwards and rely on the host seeing those changes.
  Host host{env,
            registry,
            processes,
            http,
            [this](std::string_view m) { return m == "qel" && qel_open; },
            nullptr};
  // Holds the two pins and the table of running processes. The framework builds a new fixture for
  // each test, so neither carries over.
  QelState state;
};

// --- Location -------------------------------------------------------------------------------

TEST_F(QelTest, CandidatesComeInTheirOrderWithTheirOriginLabels) {
  // All sources are set at once, with no file created for them: the listing is checked on its own,
  // apart from the file test that locate_tool applies. The variable gets the same origin label as
  // a pin made through qel_epingler.
  env.vars["VELTARA_QEL_PATH"] = "/pinned/qel";
  env.vars["QEL_HOME"] = "/home/qel";
  env.vars["LOCALAPPDATA"] = "/local";
  registry.set(platform::Registry::Hive::local_machine, "SOFTWARE\\Veltara\\QEL\\Cli", "Path",
               "/reg");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : tool_candidates(host, state)) got.emplace_back(c.path.string(), c.origin);
  const auto app = (dir / "app").string();
  // The order is the priority, because locate_tool takes the first candidate that is a file. A
  // home folder gives two entries, itself and then its bin. The registry value /reg is not a file
  // here, so the tool name is joined to it.
  EXPECT_THAT(
      got,
      ElementsAre(
          std::pair{std::string("/pinned/qel"), std::string("chemin épinglé")},
          std::pair{"/home/qel/" + kExe, std::string("QEL_HOME")},
          std::pair{"/home/qel/bin/" + kExe, std::string("QEL_HOME")},
          std::pair{"/local/Veltara/tools/qel/" + kExe, std::string("installation utilisateur")},
          std::pair{"/reg/" + kExe, std::string("registre (QEL\\Cli)")},
          std::pair{(dir / "pf" / "QEL" / kExe).string(), std::string("Program Files")},
          std::pair{(dir / "pf86" / "QEL" / kExe).string(), std::string("Program Files")},
          std::pair{app + "/binaries/qel/" + kExe, std::string("livré avec Veltara")},
          std::pair{app + "/resources/binaries/qel/" + kExe, std::string("livré avec Veltara")},
          std::pair{app + "/qel/" + kExe, std::string("livré avec Veltara")},
          std::pair{app + "/" + kExe, std::string("livré avec Veltara")}));
}

TEST_F(QelTest, MissingSourcesAddNoCandidateAndNoFolderStandsInForTheShells) {
  // An unset variable must drop its candidate altogether. Joining the tool name to an empty root
  // would give a relative path, and the result would then depend on the current folder.
  env.vars.clear();
  env.exe.reset();
  EXPECT_TRUE(tool_candidates(host, state).empty());
}

TEST_F(QelTest, TheFirstExistingFileWinsAndFoldersDoNotCount) {
  const auto home = dir / "home";
  // The shipped tool stays on disk for the whole test, so each later result shows an earlier
  // candidate overtaking it, not merely the only file being found.
  const auto shipped = file(dir / "app" / kExe);
  env.vars["QEL_HOME"] = home.string();
  fs::create_directories(home / kExe);  // a folder named like the tool
  EXPECT_EQ(locate_tool(host, state)->path, shipped);
  // The folder home/qel still fails the file test, but home/bin/qel, the second candidate from the
  // same variable, now passes and beats the shipped file.
  const auto in_bin = file(home / "bin" / kExe);
  auto found = locate_tool(host, state);
  EXPECT_EQ(found->path, in_bin);
  EXPECT_EQ(found->origin, "QEL_HOME");
  const auto program_files = file(dir / "pf86" / "QEL" / kExe);
  env.vars.erase("QEL_HOME");
  EXPECT_EQ(locate_tool(host, state)->path, program_files);
}

TEST_F(QelTest, PinsBeatTheVariablesUntilClearedAndBlanksCountAsUnset) {
  const auto by_variable = file(dir / "var" / kExe);
  const auto pinned = file(dir / "pin" / kExe);
  env.vars["VELTARA_QEL_PATH"] = by_variable.string();

  // The pin and the variable share one origin label, so the path is what tells them apart here.
  qel_epingler(state, pinned.string(), std::nullopt);
  EXPECT_EQ(locate_tool(host, state)->path, pinned);
  EXPECT_EQ(locate_tool(host, state)->origin, "chemin épinglé");

  qel_epingler(state, "  \t", std::nullopt);  // blank: clears
  EXPECT_EQ(locate_tool(host, state)->path, by_variable);

  // A value of spaces counts as unset. No other candidate exists yet and the fake search path is
  // empty, so the search finds nothing.
  env.vars["VELTARA_QEL_PATH"] = "   ";
  EXPECT_FALSE(locate_tool(host, state));

  // A pinned folder fails the file test; the search goes on.
  const auto shipped = file(dir / "app" / "qel" / kExe);
  qel_epingler(state, (dir / "pin").string(), std::nullopt);
  EXPECT_EQ(locate_tool(host, state)->path, shipped);

  // The pinned home wins over QEL_HOME; a call without arguments clears both pins.
  const auto home = file(dir / "home" / "bin" / kExe);
  // This home holds no tool. If the variable won over the pinned home, the search would fall
  // through to the shipped file, so the next expectation tells the two apart.
  env.vars["QEL_HOME"] = "/nowhere";
  // Each call replaces both pins: passing no executable here also drops the folder pinned above.
  qel_epingler(state, std::nullopt, (dir / "home").string());
  EXPECT_EQ(locate_tool(host, state)->path, home);
  qel_epingler(state, std::nullopt, std::nullopt);
  EXPECT_FALSE(state.pinned_executable.get());
  EXPECT_FALSE(state.pinned_home.get());
  EXPECT_EQ(locate_tool(host, state)->path, shipped);
}

TEST_F(QelTest, PinsAreStoredUntrimmed) {
  // Only a wholly blank value clears a pin. One with text in it is stored with its spaces, so a
  // reader of the state must not expect a trimmed path.
  qel_epingler(state, " /a ", " /b ");
  EXPECT_EQ(state.pinned_executable.get(), " /a ");
  EXPECT_EQ(state.pinned_home.get(), " /b ");
}

TEST_F(QelTest, TheRegistryValueNamesTheToolItselfOrItsFolder) {
  const auto folder = dir / "reg";
  const auto tool = file(folder / kExe);
  registry.set(platform::Registry::Hive::local_machine, "SOFTWARE\\Veltara\\QEL\\Cli", "Path",
               folder.string());
  EXPECT_EQ(locate_tool(host, state)->path, tool);
  // The file name differs from the tool's usual one, so it can be found only if the registry value
  // itself is taken as the tool, with no name joined to it.
  const auto other = file(dir / "elsewhere" / "qel-2.1");
  registry.set(platform::Registry::Hive::local_machine, "SOFTWARE\\Veltara\\QEL\\Cli", "Path",
               other.string());
  auto found = locate_tool(host, state);
  EXPECT_EQ(found->path, other);
  EXPECT_EQ(found->origin, "registre (QEL\\Cli)");
}

TEST_F(QelTest, WithNothingInstalledTheSearchPathDecidesByStartingTheBareName) {
  // No candidate file exists and the fake search path is empty, so starting the bare name fails
  // too. That failure yields "not present" instead of an error.
  EXPECT_FALSE(locate_tool(host, state));
  EXPECT_EQ(qel_info(host, state), Json::parse(R"({"present":false,"chemin":null,
                                                   "origine":null,"version":null})"));
  // From here the fake can start the bare name. The path reported is that bare name, not a
  // resolved location.
  processes.on_search_path = {kExe};
  processes.behave = [](const ToolCall&) { return CapturedOutput{0, "qel 3.2.1\n", ""}; };
  auto found = locate_tool(host, state);
  EXPECT_EQ(found->path, fs::path(kExe));
  EXPECT_EQ(found->origin, "PATH");
  // Comparing the dumped text also fixes the order of the keys, which the parsed comparison above
  // does not promise.
  EXPECT_EQ(qel_info(host, state).dump(),
            R"({"present":true,"chemin":"qel","origine":"PATH","version":"qel 3.2.1"})");
}

TEST_F(QelTest, InfoReportsTheTrimmedVersionOnlyForExitCodeZero) {
  const auto tool = file(dir / "app" / kExe);
  // Three outcomes: output trimmed to 3.2.1 on success, a good-looking version refused because the
  // exit code is 1, and a negative code as for a killed process. The tool counts as present in all
  // three.
  for (const auto& [code, out, version] :
       {std::tuple{0, std::string(" \n3.2.1\r\n"), Json("3.2.1")},
        std::tuple{1, std::string("3.2.1"), Json(nullptr)},
        std::tuple{-9, std::string(""), Json(nullptr)}}) {
    // The codes are copied into the handler because the fake keeps it after the loop variables are
    // gone. The error text "x" is there to show that it does not end up in the version.
    processes.behave = [code = code, out = out](const ToolCall&) {
      return CapturedOutput{code, out, "x"};
    };
    const Json info = qel_info(host, state);
    EXPECT_EQ(info["present"], true);
    EXPECT_EQ(info["chemin"], tool.string());
    EXPECT_EQ(info["origine"], "livré avec Veltara");
    EXPECT_EQ(info["version"], version) << code;
  }
  const auto call = processes.calls().back();
  EXPECT_THAT(call.args, ElementsAre("--version"));
  // The version query runs in the ordinary temporary folder; only commands that write a model need
  // a private working folder.
  EXPECT_EQ(call.working_dir, env.temp);
  EXPECT_THAT(call.removed_env, ElementsAre("QEL_ENGINE"));
  EXPECT_TRUE(call.captured);

  // A failed wait costs only the version; the information command still answers instead of
  // returning an error.
  processes.wait_error = "Interrupted system call";
  EXPECT_EQ(qel_info(host, state)["version"], nullptr);
}

// --- Pre-checks and failures ----------------------------------------------------------------

TEST_F(QelTest, AnEditionWithoutQelRefusesTheFourGatedCommandsFirst) {
  // With the tool in place, a refusal below cannot be mistaken for a missing tool.
  file(dir / "app" / kExe);
  qel_open = false;
  const std::string refused = "QEL n'est pas embarqué dans cette édition.";
  EXPECT_EQ(qel_verifier(host, state, "m", "Core").error(), refused);
  // The request holds the token, the source, the profile, the engine and whether to keep the
  // files. Profile "x" and engine "y" are both invalid, so getting the edition message shows that
  // the gate comes before validation.
  EXPECT_EQ(qel_executer(host, state, {1, "m", "x", "y", false}).error(), refused);
  EXPECT_EQ(qel_formater(host, state, "m").error(), refused);
  EXPECT_EQ(qel_expliquer(host, state, "bad").error(), refused);
  EXPECT_TRUE(processes.calls().empty());
  EXPECT_EQ(qel_info(host, state)["present"], true);  // not gated
}

TEST_F(QelTest, ProfilesEnginesAndCodesAreCheckedInOrderBeforeAnyToolWork) {
  file(dir / "app" / kExe);
  EXPECT_EQ(qel_verifier(host, state, "m", "Core").error(), "Profil inconnu : Core");
  // Both the profile and the engine are wrong; the profile is the one reported, which fixes the
  // order of the checks.
  EXPECT_EQ(qel_executer(host, state, {1, "m", "Core", "nope", false}).error(),
            "Profil inconnu : Core");
  // Names are case-sensitive: "core" passes here where "Core" failed, and the capitalised engine
  // is refused although "vantor" is accepted elsewhere.
  EXPECT_EQ(qel_executer(host, state, {1, "m", "core", "Vantor", false}).error(),
            "Moteur inconnu : Vantor");
  // The accepted form is QE and three digits, as in QE042. These break it by lower case, two
  // digits, four digits, a letter among the digits, and two digits once the spaces are trimmed.
  for (const char* bad : {"qe042", "QE42", "QE0420", "QEA42", "  QE04 "}) {
    EXPECT_EQ(qel_expliquer(host, state, bad).error(),
              "Code de diagnostic invalide : " + std::string(trim(bad)));
  }
  // Neither a process nor a working folder may appear for a bad argument, so there is nothing to
  // clean up when validation fails.
  EXPECT_TRUE(processes.calls().empty());
  EXPECT_TRUE(working_folders().empty());
}

TEST_F(QelTest, WithoutTheToolEveryJobFailsExceptTheDatabaseList) {
  const std::string missing = "QEL est introuvable.";
  EXPECT_EQ(qel_verifier(host, state, "m", std::nullopt).error(), missing);
  EXPECT_EQ(qel_executer(host, state, {1, "m", std::nullopt, std::nullopt, false}).error(),
            missing);
  EXPECT_EQ(qel_formater(host, state, "m").error(), missing);
  EXPECT_EQ(qel_expliquer(host, state, "QE001").error(), missing);
  // Listing the databases treats a missing tool as an empty answer, with a null folder, where the
  // commands above return an error.
  EXPECT_EQ(qel_bases(host, state).dump(), R"({"dossier":null,"bases":[]})");
}

TEST_F(QelTest, StartWaitAndFolderFailuresCarryTheirMessages) {
  const auto tool = file(dir / "app" / kExe);
  processes.wait_error = "Bad file descriptor (os error 9)";
  EXPECT_EQ(qel_verifier(host, state, "m", std::nullopt).error(),
            "Attente d'QEL impossible : Bad file descriptor (os error 9)");
  // The fake's error stays in force until cleared; left set, it could mask the folder error tested
  // next.
  processes.wait_error.clear();

  env.private_temp_error = "Permission denied (os error 13)";
  EXPECT_EQ(qel_verifier(host, state, "m", std::nullopt).error(),
            "Répertoire de travail : Permission denied (os error 13)");
  env.private_temp_error.clear();

  // The tool goes between the search and the start.
  qel_epingler(state, tool.string(), std::nullopt);
  // The path does not exist, so the search would have passed over it. Calling run_tool directly is
  // what reaches the start failure.
  Result<RunOutput> ran = run_tool(host, state, dir / "gone", {}, env.temp, 0);
  EXPECT_EQ(ran.error(), "Lancement d'QEL impossible : No such file or directory (os error 2)");
}

// --- Check, format, explain -----------------------------------------------------------------

TEST_F(QelTest, CheckRunsInAFreshWorkingFolderThatIsRemovedAfterwards) {
  file(dir / "app" / kExe);
  std::string seen_model;
  processes.behave = [&](const ToolCall& call) {
    // The model has to be read while the tool "runs", since the working folder is gone once the
    // command returns.
    seen_model = fakes::read_file(call.args.back());
    // A non-zero exit is a normal answer from a check, passed on as the code with its output. The
    // lone 0xFF byte is not valid UTF-8 and must become a replacement character before it can go
    // into JSON.
    return CapturedOutput{4, "ligne 3 : QE017\n", "bad \xff byte"};
  };
  auto out = qel_verifier(host, state, "modèle ✓", "extended");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(to_json(*out).dump(),
            R"({"code":4,"sortie":"ligne 3 : QE017\n","journal":"bad � byte","resultats":null})");
  EXPECT_EQ(seen_model, "modèle ✓");
  const auto call = processes.calls().back();
  // The model is written under the private root, not in the shared temporary folder used for the
  // version query.
  EXPECT_EQ(call.working_dir.parent_path(), env.private_temp);
  EXPECT_THAT(call.working_dir.filename().string(), ::testing::StartsWith("veltara-qel-"));
  EXPECT_THAT(call.args, ElementsAre("check", "--profile", "extended",
                                     (call.working_dir / "modele.qel").string()));
  EXPECT_THAT(call.removed_env, ElementsAre("QEL_ENGINE"));
  EXPECT_TRUE(working_folders().empty());

  (void)qel_verifier(host, state, "m", std::nullopt);
  // Two arguments in all: without a profile the option is left out, not passed with an empty
  // value.
  EXPECT_THAT(processes.calls().back().args, ElementsAre("check", ::testing::_));
}

TEST_F(QelTest, WorkingFolderNamesNeverRepeatWithinTheProcess) {
  // A thousand calls in a tight loop can fall within one clock tick, so a bare clock reading could
  // repeat. Each value must be strictly greater than the last, because folder names rely on it.
  uint64_t previous = unique_instant();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t next = unique_instant();
    ASSERT_GT(next, previous);
    previous = next;
  }
}

TEST_F(QelTest, FormatReturnsTheRewrittenModelOrTheTrimmedErrorText) {
  file(dir / "app" / kExe);
  processes.behave = [](const ToolCall& call) {
    // The tool rewrites the file in place, so the command's answer is the file read back and not
    // the standard output, which is empty here.
    std::ofstream(call.args.back(), std::ios::trunc) << "modele formaté\n";
    return CapturedOutput{};
  };
  EXPECT_EQ(*qel_formater(host, state, "modele   brut"), "modele formaté\n");
  EXPECT_THAT(processes.calls().back().args, ElementsAre("fmt", ::testing::EndsWith("modele.qel")));

  processes.behave = [](const ToolCall&) {
    return CapturedOutput{1, "ignored", "  ligne 2 : QE003\n"};
  };
  EXPECT_EQ(qel_formater(host, state, "m").error(), "ligne 2 : QE003");
  // With no error text the message is empty, yet the call still counts as failed. A caller must
  // test the result itself and not whether the message is empty.
  processes.behave = [](const ToolCall&) { return CapturedOutput{1, "", ""}; };
  auto failed = qel_formater(host, state, "m");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "");

  // The tool reports success but its file is gone, so reading it back fails. Only the prefix is
  // compared, because the rest is detail from the read failure.
  processes.behave = [](const ToolCall& call) {
    fs::remove(call.args.back());
    return CapturedOutput{};
  };
  EXPECT_THAT(qel_formater(host, state, "m").error(),
              ::testing::StartsWith("Relecture après formatage : "));
  EXPECT_TRUE(working_folders().empty());
}

TEST_F(QelTest, ExplainTrimsTheCodeAndPrefersStandardOutputUnlessBlank) {
  file(dir / "app" / kExe);
  processes.behave = [](const ToolCall&) {
    // The exit code 3 does not turn the explanation into an error, and the output comes back with
    // its outer whitespace; only the code given as input is trimmed.
    return CapturedOutput{3, " QE042 : unité inconnue\n", "e"};
  };
  EXPECT_EQ(*qel_expliquer(host, state, "  QE042 \n"), " QE042 : unité inconnue\n");
  const auto call = processes.calls().back();
  EXPECT_THAT(call.args, ElementsAre("explain", "QE042"));
  EXPECT_EQ(call.working_dir, env.temp);
  // Output made only of whitespace counts as blank, so the answer falls back to the error text.
  processes.behave = [](const ToolCall&) { return CapturedOutput{0, " \n", "code inconnu"}; };
  EXPECT_EQ(*qel_expliquer(host, state, "QE999"), "code inconnu");
}

// --- Execution ------------------------------------------------------------------------------

// A tool whose build writes the lowered model and whose run writes the results.
FakeTool::Behaviour build_and_run(int build_code = 0, int run_code = 0) {
  // Captured by value, because the handler runs long after this function's parameters are gone.
  return [=](const ToolCall& call) {
    if (call.args[0] == "build") {
      // A failed build writes no lowered model, so a later step that went on regardless would have
      // nothing to read.
      if (build_code != 0) return CapturedOutput{build_code, "build out;", "build err;"};
      std::ofstream(call.working_dir / "modele.qelir.json") << R"({"ir":1})";
      return CapturedOutput{0, "build out;", "build err;"};
    }
    // The results are written whatever the run code is, which lets a test see a non-zero code and
    // results together.
    std::ofstream(call.working_dir / "resultats.json") << R"({"ok":true})";
    return CapturedOutput{run_code, "run out", "run err"};
  };
}

TEST_F(QelTest, ALocalExecutionBuildsThenRunsAndJoinsTheOutputs) {
  file(dir / "app" / kExe);
  // The build succeeds and the run exits with 5, so the reported code must be the run's.
  processes.behave = build_and_run(0, 5);
  auto out = qel_executer(host, state, {77, "src", "core", "rust", false});
  ASSERT_TRUE(out) << out.error();
  // The two outputs are joined with nothing between them; the semicolons come from the fake. The
  // results travel as a string holding the file's text, hence the escaped quotes, and are not
  // parsed into the answer.
  EXPECT_EQ(to_json(*out).dump(),
            R"({"code":5,"sortie":"build out;run out","journal":"build err;run err",)"
            R"("resultats":"{\"ok\":true}"})");
  const auto calls = processes.calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto folder = calls[0].working_dir;
  EXPECT_EQ(folder.parent_path(), env.private_temp);
  EXPECT_THAT(folder.filename().string(), ::testing::StartsWith("veltara-qel-77-"));
  EXPECT_THAT(calls[0].args,
              ElementsAre("build", "--profile", "core", (folder / "modele.qel").string(), "-o",
                          (folder / "modele.qelir.json").string()));
  EXPECT_THAT(calls[1].args, ElementsAre("run", (folder / "modele.qelir.json").string(), "-o",
                                         (folder / "resultats.json").string()));
  EXPECT_EQ(calls[1].working_dir, folder);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(QelTest, MissingResultsAreNullAndAFailedBuildStopsEverything) {
  file(dir / "app" / kExe);
  // The run exits with 0 but writes no results file. That gives absent results, not an error.
  processes.behave = [](const ToolCall& call) {
    if (call.args[0] == "build") std::ofstream(call.working_dir / "modele.qelir.json") << "{}";
    return CapturedOutput{};
  };
  EXPECT_EQ(qel_executer(host, state, {1, "m", std::nullopt, std::nullopt, false})->resultats,
            std::nullopt);

  // Both engines share the build step, so exit code 2 must end the job the same way for each: one
  // process, and no request sent.
  processes.behave = build_and_run(2);
  for (const char* engine : {"rust", "vantor"}) {
    const size_t before = processes.calls().size();
    // Keeping files is asked for, yet the journal expected below is only the build's text: the
    // note about kept files is not added when the build fails.
    auto out = qel_executer(host, state, {5, "m", std::nullopt, std::string(engine), true});
    EXPECT_EQ(to_json(*out).dump(),
              R"({"code":2,"sortie":"build out;","journal":"build err;","resultats":null})");
    EXPECT_EQ(processes.calls().size(), before + 1);  // no run
  }
  EXPECT_TRUE(http.requests.empty());
  EXPECT_TRUE(fs::exists(processes.calls().back().working_dir / "modele.qel"));  // kept, no note
}

TEST_F(QelTest, KeptFilesStayAndTheJournalSaysWhere) {
  file(dir / "app" / kExe);
  processes.behave = build_and_run();
  auto out = qel_executer(host, state, {9, "source du modèle", std::nullopt, std::nullopt, true});
  const auto folder = processes.calls().back().working_dir;
  EXPECT_EQ(out->journal, "build err;run err\n[QEL] Fichiers conservés : " + folder.string());
  EXPECT_EQ(fakes::read_file(folder / "modele.qel"), "source du modèle");
  EXPECT_TRUE(fs::exists(folder / "modele.qelir.json"));
  EXPECT_TRUE(fs::exists(folder / "resultats.json"));

  // The next run with the same token starts from an empty folder of its own, and leaves the kept
  // one alone.
  processes.behave = [&](const ToolCall& call) {
    EXPECT_NE(call.working_dir, folder);
    EXPECT_FALSE(fs::exists(call.working_dir / "resultats.json"));
    // A failing build ends this second job early. Its own folder is removed, so the count of one
    // at the end is the folder kept by the first job.
    return CapturedOutput{1, "", ""};
  };
  (void)qel_executer(host, state, {9, "m", std::nullopt, std::nullopt, false});
  EXPECT_EQ(fakes::read_file(folder / "modele.qel"), "source du modèle");
  EXPECT_EQ(working_folders().size(), 1u);
}

TEST_F(QelTest, TwoConcurrentExecutionsWithTheSameTokenKeepTheirOwnFolders) {
  file(dir / "app" / kExe);
  // Both builds wait for each other, so that both runs hold their folders at the same time; each
  // tool reads its own model back and answers with it.
  std::promise<void> both_building;
  // Both worker threads wait for the same event, which a plain future does not allow.
  std::shared_future<void> ready = both_building.get_future().share();
  std::atomic<int> building{0};
  processes.behave = [&](const ToolCall& call) {
    // Read before the wait and compared again after it. If the two jobs shared a folder, the later
    // model would overwrite the earlier one and the second reading would differ.
    const std::string model = fakes::read_file(call.working_dir / "modele.qel");
    if (call.args[0] == "build") {
      // Only the second build to arrive sets the promise; setting it twice would throw.
      if (++building == 2) both_building.set_value();
      // The wait is bounded, so if the jobs ran one after the other the test would fail after ten
      // seconds instead of hanging.
      EXPECT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      std::ofstream(call.working_dir / "modele.qelir.json") << model;
      EXPECT_EQ(fakes::read_file(call.working_dir / "modele.qel"), model);
      return CapturedOutput{};
    }
    std::ofstream(call.working_dir / "resultats.json")
        << fakes::read_file(call.working_dir / "modele.qelir.json");
    return CapturedOutput{};
  };
  auto run = [&](const std::string& source) {
    return qel_executer(host, state, {0, source, std::nullopt, std::nullopt, false});
  };
  // The async policy is needed: a deferred task would start only in get(), and the first build
  // would then wait for a second that had not begun.
  auto first = std::async(std::launch::async, run, "modèle A");
  auto second = std::async(std::launch::async, run, "modèle B");
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->resultats, "modèle A");
  EXPECT_EQ(b->resultats, "modèle B");
  EXPECT_TRUE(working_folders().empty());
}

TEST_F(QelTest, TheVantorEngineSendsTheLoweredModelAndMapsTheStatus) {
  file(dir / "app" / kExe);
  processes.behave = build_and_run();
  struct Case {
    long status;
    std::string body;
    int code;
    std::string journal;
    Json resultats;
  };
  // Statuses 200 and 302 give code 0, 422 and 499 give 1, and 503 gives 3. A successful empty body
  // stays an empty string, while a refusal gives null results and puts the body in the journal
  // after the status.
  for (const auto& c :
       {Case{200, "OK résultats", 0, "build err;", "OK résultats"},
        Case{302, "", 0, "build err;", ""},
        Case{422, "modèle refusé", 1, "build err;Vantor a répondu 422 :\nmodèle refusé", nullptr},
        Case{499, "", 1, "build err;Vantor a répondu 499 :\n", nullptr},
        Case{503, "busy", 3, "build err;Vantor a répondu 503 :\nbusy", nullptr}}) {
    // By value: the handler is still called after the loop.
    http.handler = [status = c.status,
                    body = c.body](const platform::HttpRequest&) -> Result<platform::HttpResponse> {
      return platform::HttpResponse{status, body};
    };
    auto out = qel_executer(host, state, {3, "m", std::nullopt, std::string("vantor"), false});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->code, c.code) << c.status;
    EXPECT_EQ(out->sortie, "build out;");
    EXPECT_EQ(out->journal, c.journal);
    EXPECT_EQ(to_json(*out)["resultats"], c.resultats);
  }
  ASSERT_FALSE(http.requests.empty());
  const auto& request = http.requests.back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:8001/api/vantor/qel/run");
  EXPECT_THAT(request.headers,
              ElementsAre(std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  // This is the lowered model written by the build, not the source "m".
  EXPECT_EQ(request.body, R"({"ir":1})");
  EXPECT_EQ(request.total_timeout, std::chrono::seconds(600));
  EXPECT_EQ(processes.calls().back().args[0], "build");  // never a local run

  // A listener that is not our backend never receives the model.
  bool ours = false;
  const size_t sent = http.requests.size();
  // The flag is captured by reference, so setting it further down changes the answer without
  // replacing the callback.
  host.backend_listening = [&] { return ours; };
  EXPECT_EQ(qel_executer(host, state, {3, "m", std::nullopt, std::string("vantor"), false}).error(),
            std::string("Vantor est injoignable : ") + kStrangerListener);
  EXPECT_EQ(http.requests.size(), sent);
  ours = true;
  // The handler left by the loop still answers 503. The result holds a value even so, because a
  // refusal by the engine is reported through its code; only failing to reach it is an error.
  EXPECT_TRUE(qel_executer(host, state, {3, "m", std::nullopt, std::string("vantor"), false}));
  EXPECT_EQ(http.requests.size(), sent + 1);

  http.handler = nullptr;  // connection refused
  EXPECT_EQ(qel_executer(host, state, {3, "m", std::nullopt, std::string("vantor"), false}).error(),
            "Vantor est injoignable : Connection refused");

  // The build exits with 0 but leaves no file. The handler is still unset, so getting the read
  // error and not "connection refused" shows that the model is read before anything is sent.
  processes.behave = [](const ToolCall&) { return CapturedOutput{}; };  // no lowered model
  EXPECT_THAT(
      qel_executer(host, state, {3, "m", std::nullopt, std::string("vantor"), false}).error(),
      ::testing::StartsWith("Relecture du modèle abaissé : "));
}

// --- Interruption ---------------------------------------------------------------------------

TEST_F(QelTest, InterruptionEndsEveryTreeCarryingTheTokenWhileItRuns) {
  file(dir / "app" / kExe);
  // Two one-shot signals fix the timing: "started" tells the test that the run is under way, and
  // "release" lets the fake run end.
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  processes.behave = [&](const ToolCall& call) {
    // The build returns at once, so only the run blocks and "started" is set a single time.
    if (call.args[0] == "build") {
      std::ofstream(call.working_dir / "modele.qelir.json") << "{}";
      return CapturedOutput{};
    }
    started.set_value();
    released.wait();
    return CapturedOutput{-9, "", ""};
  };
  auto run = std::async(std::launch::async, [&] {
    return qel_executer(host, state, {42, "m", std::nullopt, std::nullopt, false});
  });
  // Without this wait the interruption could arrive before the run was registered and find nothing
  // to end.
  started.get_future().wait();
  EXPECT_FALSE(qel_interrompre(host, state, 41));
  EXPECT_FALSE(qel_interrompre(host, state, 0));
  EXPECT_TRUE(processes.killed().empty());
  EXPECT_TRUE(qel_interrompre(host, state, 42));
  // Only the run's process is ended: the build carried the same token but had finished, so it was
  // no longer registered.
  EXPECT_THAT(processes.killed(), ElementsAre(processes.calls().back().pid));
  // The fake only records the kill and does not stop the handler, so the test must release it or
  // get() below would block for good.
  release.set_value();
  EXPECT_EQ(run.get()->code, -9);
  // The entry goes away with the process, so a late interruption returns false instead of reaching
  // a process number that may have been reused.
  EXPECT_EQ(state.running.size(), 0u);
  EXPECT_FALSE(qel_interrompre(host, state, 42));
}

TEST_F(QelTest, TokenZeroIsNeverRegistered) {
  file(dir / "app" / kExe);
  // The table is inspected from inside the handler, because after the run it would be empty for
  // any token.
  processes.behave = [&](const ToolCall&) {
    EXPECT_EQ(state.running.size(), 0u);
    return CapturedOutput{1, "", ""};
  };
  (void)qel_executer(host, state, {0, "m", std::nullopt, std::nullopt, false});
  // Shows that the handler did run; otherwise the expectation inside it would have passed
  // unnoticed.
  EXPECT_EQ(processes.calls().size(), 1u);
}

// --- Databases ------------------------------------------------------------------------------

TEST_F(QelTest, DatabasesComeFromTheHomeFirstThenTheToolsFolderSortedByBytes) {
  const auto tool = file(dir / "app" / kExe);
  // Only "b.qedb" and "A.qedb" qualify: the extension is case-sensitive and must come last, so
  // "c.QEDB" and "d.qedb.bak" are left out.
  for (const char* name : {"b.qedb", "A.qedb", "c.QEDB", "d.qedb.bak", "...", "sans"}) {
    file(dir / "app" / "databases" / name);
  }
  EXPECT_EQ(qel_bases(host, state).dump(), R"({"dossier":")" +
                                               (dir / "app" / "databases").string() +
                                               R"(","bases":["A.qedb","b.qedb"]})");

  env.vars["QEL_HOME"] = (dir / "home").string();
  // The home's folder now exists but holds no database, so the list still comes from the tool's
  // folder.
  file(dir / "home" / "databases" / "x.txt");
  EXPECT_EQ(qel_bases(host, state)["bases"], Json::parse(R"(["A.qedb","b.qedb"])"));
  // One database is enough for the home to take over. The two folders are not merged: A.qedb and
  // b.qedb disappear from the answer.
  file(dir / "home" / "databases" / "z.qedb");
  EXPECT_EQ(qel_bases(host, state).dump(),
            R"({"dossier":")" + (dir / "home" / "databases").string() + R"(","bases":["z.qedb"]})");
  EXPECT_TRUE(processes.calls().empty());
}

// --- The command table ----------------------------------------------------------------------

TEST_F(QelTest, TheTableHasTheEightCommandsAndOnlyThePinIsSynchronous) {
  std::vector<std::pair<std::string, bridge::Run>> rows;
  for (const auto& c : qel_commands(host, state)) rows.emplace_back(c.name, c.run);
  using bridge::Run;
  // Names, order and run modes are all fixed here. The pin command takes only the state, with no
  // host to search or start anything, while the others may wait on files or processes.
  EXPECT_THAT(rows, ElementsAre(std::pair{std::string("qel_info"), Run::blocking},
                                std::pair{std::string("qel_epingler"), Run::sync},
                                std::pair{std::string("qel_bases"), Run::blocking},
                                std::pair{std::string("qel_verifier"), Run::blocking},
                                std::pair{std::string("qel_executer"), Run::blocking},
                                std::pair{std::string("qel_interrompre"), Run::blocking},
                                std::pair{std::string("qel_formater"), Run::blocking},
                                std::pair{std::string("qel_expliquer"), Run::blocking}));
}

TEST_F(QelTest, AWorkerFailureBecomesTaskInterrupted) {
  file(dir / "app" / kExe);
  // The return type is spelled out because a lambda that only throws would be deduced as void and
  // would not fit the handler's type.
  processes.behave = [](const ToolCall&) -> CapturedOutput { throw std::runtime_error("boom"); };
  const auto commands = qel_commands(host, state);
  const auto call = [&](const char* name, const Json& args) {
    for (const auto& c : commands) {
      if (c.name == name) return c.handler(bridge::Args(args), bridge::Caller{});
    }
    // Wrapped explicitly so that both returns have the same type, as the lambda's deduced return
    // type requires.
    return Result<Json>(make_error("no row"));
  };
  EXPECT_EQ(call("qel_verifier", {{"source", "m"}}).error(), "Tâche interrompue : boom");
  EXPECT_EQ(call("qel_expliquer", {{"code", "QE001"}}).error(), "Tâche interrompue : boom");
  // The tool file exists, but a throw while asking for its version makes the whole answer "not
  // present"; the information command has no error form here.
  EXPECT_EQ(call("qel_info", Json::object())->dump(),
            R"({"present":false,"chemin":null,"origine":null,"version":null})");
}

// --- Text -----------------------------------------------------------------------------------

TEST(QelText, InvalidUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // Bytes that begin a valid sequence but stop short share one replacement: E2 9C gives one. Where
  // the second byte is not allowed after the first, each byte gets its own, so ED A0 80 gives
  // three and F4 90 80 80 gives four. The literal with 0xFF is split because a following "b" would
  // be read as another hex digit.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"plain é ✓ 😀", "plain é ✓ 😀"},
           {"a\xFF"
            "b",
            "a" + r + "b"},
           {"\xE2\x9C", r},                         // cut short: one replacement
           {"\xED\xA0\x80", r + r + r},             // a surrogate
           {"\xC0\xAF", r + r},                     // overlong
           {"\xF4\x90\x80\x80", r + r + r + r}}) {  // beyond U+10FFFF
    EXPECT_EQ(utf8_lossy(in), out);
  }
  // Trimming goes beyond ASCII: the no-break space and the ideographic space are removed as well.
  EXPECT_EQ(trim("\u00a0 \t3.2\u3000\n"), "3.2");
  EXPECT_TRUE(is_blank(" \u2003 "));
}

// --- PHREEQC --------------------------------------------------------------------------------

TEST_F(QelTest, PhreeqcTriesThePinThenTheVariableThenBothProgramRoots) {
  env.vars["PHREEQC_EXE"] = "/from/variable";
  const auto pf = dir / "pf";
  const auto pf86 = dir / "pf86";
  // Within each program root the USGS folder comes before phreeqc/bin, and the system place closes
  // the list.
  EXPECT_THAT(
      phreeqc::candidates(env, "/pinned"),
      ElementsAre("/pinned", "/from/variable", (pf / "USGS" / "phreeqc").string(),
                  (pf / "phreeqc" / "bin" / "phreeqc").string(),
                  (pf86 / "USGS" / "phreeqc").string(),
                  (pf86 / "phreeqc" / "bin" / "phreeqc").string(), "/usr/local/bin/phreeqc"));
  // A blank pin adds no entry, so the variable moves up to first place.
  EXPECT_EQ(phreeqc::candidates(env, "  ")[0], "/from/variable");

  // The search itself, over the test's own system place instead of this machine's.
  env.vars.erase("PHREEQC_EXE");
  const std::string system_place = (dir / "system" / "phreeqc").string();
  // The array holds views into system_place, which must therefore stay alive and unchanged as long
  // as find is used.
  const std::string_view places[] = {system_place};
  const auto find = [&](const std::optional<std::string>& pin) {
    return phreeqc::phreeqc_chemin(env, pin, places);
  };
  EXPECT_EQ(find(std::nullopt), std::nullopt);
  file(system_place);
  EXPECT_EQ(find(std::nullopt), system_place);
  const auto x86 = file(pf86 / "USGS" / "phreeqc");
  EXPECT_EQ(find(std::nullopt), x86.string());  // the program roots come before the system
  // This is the second layout under the first root, and it still beats the first layout under the
  // second root: the root decides before the layout does.
  const auto both = file(pf / "phreeqc" / "bin" / "phreeqc");
  EXPECT_EQ(find(std::nullopt), both.string());  // the 64-bit root wins
  fs::create_directories(dir / "folder" / "phreeqc");
  // A pinned folder is neither accepted nor searched for a tool inside it. Like the missing path
  // on the next line, it is passed over without an error.
  EXPECT_EQ(find((dir / "folder").string()), both.string());
  EXPECT_EQ(find((dir / "missing").string()), both.string());
  // A pin that is a real file wins even over a candidate from the first program root.
  EXPECT_EQ(find(x86.string()), x86.string());
}

}  // namespace
}  // namespace veltara::qel
