/*
 * Drives the menu handler through the fake shell and compares what each click leaves behind: a
 * trace line on the captured console, a script evaluated in the window that was clicked, or an
 * exit status handed to the callback. The fixture installs the handler once, and its shell and
 * console keep accumulating through a test, so the checks look at what a click added. The last
 * tests read the dispatch table directly and hold it against the menu catalogue and its own row
 * rules.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture.hpp"
#include "fake_webshell.hpp"
#include "main/menu/catalogue.hpp"
#include "main/menu/menu.hpp"

namespace veltara::menu {
namespace {

using fakes::CapturedConsole;
using fakes::FakeWebShell;

class MenuDispatch : public ::testing::Test {
 protected:
  MenuDispatch() {
    for (const char* label : {"main", "panneau-2"}) {
      platform::WindowSpec desc;
      desc.label = label;
      // ASSERT macros return from the enclosing function, which a constructor does not permit, so
      // a failed creation is recorded and setup goes on.
      EXPECT_TRUE(shell.create_window(desc).ok());
    }
    // The exit callback only records the status, so the test process survives a quit. It also
    // copies the console output at that moment, which lets a test prove that the trace line came
    // before the exit.
    shell.set_menu_handler(make_menu_handler(shell, [this](int status) {
      exit_statuses.push_back(status);
      out_at_exit = console.out_lines();
    }));
  }

  std::vector<FakeWebShell::Op> evals() const { return shell.ops_of(fakes::OpKind::eval); }

  FakeWebShell shell;
  CapturedConsole console;
  std::vector<int> exit_statuses;
  std::vector<std::string> out_at_exit;
};

// Walks a sample of every row form, with clicks spread over both windows, so that a handler that
// always used "main" would fail on the "panneau-2" cases.
TEST_F(MenuDispatch, EachPickWritesItsTraceLineAndRunsItsScriptInThePickingWindow) {
  const struct {
    const char* window;
    const char* id;
    std::vector<std::string> lines;
    const char* script;
  } cases[] = {
      // Form A, with and without a trace line.
      {"main",
       "save_as",
       {"Menu: Sauvegarder sous"},
       "if (window.menuHandlers) window.menuHandlers.saveAs()"},
      {"main", "auto_run", {}, "if (window.menuHandlers) window.menuHandlers.automationRun()"},
      {"panneau-2",
       "license",
       {"Menu: Licence d'utilisation"},
       "if (window.menuHandlers) window.menuHandlers.usageLicense()"},
      // Form B.
      {"main",
       "view_panel_db",
       {},
       "if (window.Veltara) window.Veltara.commands.execute('core.db.toggle')"},
      {"panneau-2",
       "view_layout_reset",
       {},
       "if (window.Veltara) window.Veltara.commands.execute('core.shell.reset')"},
      // Form C.
      {"main",
       "my_profile",
       {"Menu: Mon Profil"},
       "if (window.userMenuHandlers?.showProfile) window.userMenuHandlers.showProfile();"},
      // Form D.
      {"main",
       "download_csv_template",
       {"Menu: Télécharger modèle CSV"},
       "if (window.dataMenuHandlers) window.dataMenuHandlers.downloadCSVTemplate()"},
      {"panneau-2",
       "code_protection",
       {"Menu: Code & Propriété Intellectuelle"},
       "if (window.protectionMenuHandlers) window.protectionMenuHandlers.showCodeProtection()"},
      // Whole scripts.
      {"main",
       "export_project",
       {"Menu: Exporter projet (.vtp)"},
       "if (window.projectMenu && window.projectMenu.hasProject) "
       "window.projectMenu.exportProject(); else showNotification('Aucun projet actif', "
       "'warning');"},
      {"main",
       "normalization",
       {"Menu: Standardisation"},
       "if (typeof window.showQuickNormalizationModal === 'function') { "
       "window.showQuickNormalizationModal(); } else { window.location.href = "
       "'/standardization'; }"},
      {"panneau-2",
       "vantor",
       {"Menu: Veltara Vantor"},
       "window.location.href = '/advanced_analysis'"},
      {"main", "exit_vantor", {"Menu: Quitter Vantor"}, "window.location.href = '/'"},
  };
  for (const auto& c : cases) {
    const size_t evals_before = evals().size();
    // The console is never cleared between cases, so the number of earlier lines marks where this
    // click's output starts. An empty slice is the expected result for untraced ids such as
    // auto_run.
    const size_t lines_before = console.out_lines().size();
    shell.click_menu(c.window, c.id);
    const auto lines = console.out_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + lines_before, lines.end()), c.lines) << c.id;
    const auto all = evals();
    // Exactly one more evaluation is required, and the check must be fatal because back() on an
    // empty vector is undefined.
    ASSERT_EQ(all.size(), evals_before + 1) << c.id;
    EXPECT_EQ(all.back(), (FakeWebShell::Op{fakes::OpKind::eval, c.window, c.script})) << c.id;
  }
  EXPECT_TRUE(console.err_lines().empty());
  EXPECT_TRUE(exit_statuses.empty());
}

// Ids match exactly: case and a trailing blank count. Submenu ids and the standard cut entry have
// no action of their own either, so they leave no trace line and no script.
TEST_F(MenuDispatch, UnknownIdsDoNothing) {
  for (const char* id : {"Save_As", "save_as ", "menu_file", "import_data", "", "cut"}) {
    shell.click_menu("main", id);
  }
  EXPECT_TRUE(evals().empty());
  EXPECT_TRUE(console.out_lines().empty());
  EXPECT_TRUE(exit_statuses.empty());
}

TEST_F(MenuDispatch, QuitWritesItsLineThenEndsTheProcessWithStatusZeroAndNothingElse) {
  // The fixture's own window creation may already have been recorded, so the count is compared
  // with this starting value and not with zero.
  const size_t ops_before = shell.ops().size();
  shell.click_menu("main", "quit");
  EXPECT_EQ(exit_statuses, std::vector<int>{0});
  EXPECT_EQ(out_at_exit, std::vector<std::string>{"Menu: Quitter"});
  // No script, no window closed, no orderly shutdown through the shell: the backend is left as is.
  EXPECT_EQ(shell.ops().size(), ops_before);
  EXPECT_FALSE(shell.exited());
}

// Tries both ways to fail: a window the fixture never created, then an injected error on an
// existing one. The trace line appears both times, so it does not depend on the script succeeding,
// and nothing reaches the error stream.
TEST_F(MenuDispatch, AFailedEvaluationIsDroppedSilently) {
  shell.click_menu("gone", "save");
  shell.failures[fakes::OpKind::eval] = "page not loaded";
  shell.click_menu("main", "save");
  EXPECT_EQ(console.out_lines(),
            (std::vector<std::string>{"Menu: Sauvegarder", "Menu: Sauvegarder"}));
  EXPECT_TRUE(console.err_lines().empty());
}

TEST(MenuDispatchTable, HasOneRowPerItemOfTheBarInMenuOrder) {
  std::vector<std::string> items;
  for (const auto& row : catalogue()) {
    // Submenus and other entry kinds are left out, since only plain items need a dispatch row.
    // Comparing vectors makes order count as well as content.
    if (row.kind == EntryKind::item) items.emplace_back(row.id);
  }
  std::vector<std::string> rows;
  for (const auto& row : dispatch_rows()) rows.emplace_back(row.id);
  EXPECT_EQ(rows, items);
  EXPECT_EQ(rows.size(), 154u);
}

TEST(MenuDispatchTable, TraceLinesAndScriptsAreWellFormed) {
  size_t traced = 0;
  for (const auto& row : dispatch_rows()) {
    if (row.trace != nullptr) {
      ++traced;
      // A trace shorter than six characters simply yields a shorter view and fails the comparison.
      EXPECT_EQ(std::string_view(row.trace).substr(0, 6), "Menu: ") << row.id;
    }
    const std::string script = script_for(row);
    if (row.form == Form::quit) {
      EXPECT_EQ(std::string_view(row.id), "quit");
      EXPECT_TRUE(script.empty());
      // The quit row has no script, so the checks on the call and method below do not apply to it.
      continue;
    }
    // This must be fatal, because searching a string for a null pointer on the next line is
    // undefined.
    ASSERT_NE(row.call, nullptr) << row.id;
    EXPECT_NE(script.find(row.call), std::string::npos) << row.id;
    // A method name is present on form d rows and absent from all other forms.
    EXPECT_EQ(row.method != nullptr, row.form == Form::d) << row.id;
  }
  EXPECT_EQ(traced, 134u);
}

}  // namespace
}  // namespace veltara::menu
