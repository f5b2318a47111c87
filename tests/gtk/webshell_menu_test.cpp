// Menu bar and tray rendered from the neutral model, driven through the real widgets.

#include <gdk/gdkkeysyms.h>

#include "platform/gtk/rendered_menu.hpp"
#include "shell_fixture.hpp"

namespace veltara::platform::gtk::testing {
namespace {

// The tests hand menu models to the shell, look up the resulting GTK widgets by label, activate
// them and compare what the handlers recorded. MenuTest installs those handlers before a test body
// starts, and they append to `picks` and `tray_events`, so results are read in the order of
// activation. Several tests start from the model built here. Its plain items have ids that a pick
// reports, while its editing entries leave the label empty and take their visible text from the
// shell.
MenuModel file_and_edit_menu() {
  using K = MenuNode::Kind;
  return {
      MenuNode::submenu("menu_file", "Fichier",
                        {MenuNode::item("save", "Enregistrer"), MenuNode::separator(),
                         MenuNode::item("quit", "Quitter")}),
      MenuNode::submenu(
          "menu_edit", "Édition",
          {MenuNode::standard(K::cut, "", {}), MenuNode::standard(K::copy, "", {}),
           MenuNode::standard(K::paste, "", {}), MenuNode::standard(K::select_all, "", {})}),
  };
}

// Adds the two recording handlers to the shell fixture. GoogleTest builds a new fixture object for
// each test, so both vectors start empty.
class MenuTest : public ShellTest {
 protected:
  void SetUp() override {
    // Runs first, so that the base fixture's own setup is done when the handlers are put on
    // `shell`.
    ShellTest::SetUp();
    shell->set_menu_handler([this](const std::string& window, const std::string& id) {
      // Window and id are joined into one string, so one comparison checks both: picking "save" in
      // "panneau-2" records "panneau-2:save".
      picks.push_back(window + ":" + id);
    });
    shell->set_tray_handler([this](const TrayEvent& e) {
      // Any tray event that is not a menu item is recorded as "click", and its `item_id` is not
      // read.
      tray_events.push_back(e.kind == TrayEventKind::menu_item ? e.item_id : "click");
    });
  }

  GtkWidget* window_widget(const std::string& label) {
    return GTK_WIDGET(shell->native_window(label));
  }

  std::vector<std::string> picks;
  std::vector<std::string> tray_events;
};

TEST_F(MenuTest, MenuItemsReportTheirIdAndWindow) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(shell->create_window(desc("panneau-2")).ok());
  ASSERT_TRUE(shell->set_menu("main", file_and_edit_menu()).ok());
  ASSERT_TRUE(shell->set_menu("panneau-2", file_and_edit_menu()).ok());

  // Both windows hold the same ids, so only the window part of the report can tell the two menus
  // apart.
  GtkWidget* save = find_menu_item(window_widget("panneau-2"), "Enregistrer");
  ASSERT_NE(save, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(save));
  gtk_menu_item_activate(GTK_MENU_ITEM(find_menu_item(window_widget("main"), "Quitter")));
  // No waiting is needed: gtk_menu_item_activate emits its signal synchronously, so the handler
  // has already run.
  EXPECT_EQ(picks, (std::vector<std::string>{"panneau-2:save", "main:quit"}));

  // The menu bar sits above the page.
  GtkWidget* bar =
      find_widget(window_widget("main"), [](GtkWidget* w) { return GTK_IS_MENU_BAR(w); });
  ASSERT_NE(bar, nullptr);
  // The list is newly allocated but the widgets in it still belong to the container, hence a plain
  // g_list_free at the end.
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(bar)));
  EXPECT_EQ(children->data, bar);
  EXPECT_TRUE(WEBKIT_IS_WEB_VIEW(g_list_last(children)->data));
  g_list_free(children);
}

TEST_F(MenuTest, RetitlingAnItemKeepsItsIdAndReplacingTheMenuDropsTheOldOne) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(shell->set_menu("main", file_and_edit_menu()).ok());

  ASSERT_TRUE(shell->set_menu_item_label("main", "save", "Save").ok());
  // A submenu is retitled through its own id, just like an item.
  ASSERT_TRUE(shell->set_menu_item_label("main", "menu_file", "File").ok());
  // The old text must be gone, which rules out a second item having been added beside the first.
  EXPECT_EQ(find_menu_item(window_widget("main"), "Enregistrer"), nullptr);
  ASSERT_NE(find_menu_item(window_widget("main"), "File"), nullptr);
  GtkWidget* save = find_menu_item(window_widget("main"), "Save");
  ASSERT_NE(save, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(save));
  EXPECT_EQ(picks, std::vector<std::string>{"main:save"});
  // An unknown id is reported as a failure, not ignored.
  EXPECT_FALSE(shell->set_menu_item_label("main", "absent", "x").ok());

  ASSERT_TRUE(shell->set_menu("main", {MenuNode::item("about", "À propos")}).ok());
  // A count of 1 shows that the new bar took the place of the old one and was not added next to
  // it.
  EXPECT_EQ(count_widgets(window_widget("main"), GTK_TYPE_MENU_BAR), 1);
  EXPECT_EQ(find_menu_item(window_widget("main"), "Save"), nullptr);
  // "save" was a valid id until the replacement; ids go away with the menu that held them.
  EXPECT_FALSE(shell->set_menu_item_label("main", "save", "x").ok());

  // An empty model removes the bar altogether; no empty bar is left above the page.
  ASSERT_TRUE(shell->set_menu("main", {}).ok());
  EXPECT_EQ(count_widgets(window_widget("main"), GTK_TYPE_MENU_BAR), 0);
}

// The cast requires a check menu item, so callers test the widget's type first.
bool active(GtkWidget* item) {
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
}

TEST_F(MenuTest, CheckableItemsShowTheStateTheApplicationSetsAndAPickOnlyReportsTheId) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  // The two checkable items start in opposite states, so both initial values are covered.
  const MenuModel view = {MenuNode::submenu(
      "menu_view", "Affichage",
      {MenuNode::check_item("files", "Fichiers", false),
       MenuNode::check_item("journal", "Journal", true), MenuNode::item("zoom_in", "Zoom avant")})};
  ASSERT_TRUE(shell->set_menu("main", view).ok());
  GtkWidget* files = find_menu_item(window_widget("main"), "Fichiers");
  GtkWidget* journal = find_menu_item(window_widget("main"), "Journal");
  ASSERT_TRUE(files && GTK_IS_CHECK_MENU_ITEM(files));
  ASSERT_TRUE(journal && GTK_IS_CHECK_MENU_ITEM(journal));
  EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(find_menu_item(window_widget("main"), "Zoom avant")));
  EXPECT_FALSE(active(files));
  EXPECT_TRUE(active(journal));

  // Set by the application: the mark changes, and no pick is reported.
  ASSERT_TRUE(shell->set_menu_item_checked("main", "files", true).ok());
  ASSERT_TRUE(shell->set_menu_item_checked("main", "journal", false).ok());
  // Setting the same state twice must leave it as it is: a toggle would turn "journal" on again
  // here.
  ASSERT_TRUE(shell->set_menu_item_checked("main", "journal", false).ok());
  EXPECT_TRUE(active(files));
  EXPECT_FALSE(active(journal));
  // In GTK, changing a check item's state from code emits the same activate signal as a user's
  // pick, so the shell has to tell the two apart.
  EXPECT_TRUE(picks.empty());

  // Picked by the user: reported once, the mark stays until the application changes it.
  gtk_menu_item_activate(GTK_MENU_ITEM(files));
  gtk_menu_item_activate(GTK_MENU_ITEM(journal));
  EXPECT_EQ(picks, (std::vector<std::string>{"main:files", "main:journal"}));
  // A GTK check item flips itself when activated, which would leave "files" off and "journal" on.
  // Finding the earlier states shows that the shell restores them.
  EXPECT_TRUE(active(files));
  EXPECT_FALSE(active(journal));

  // Only checkable items take a state; a retitled one keeps its mark.
  EXPECT_FALSE(shell->set_menu_item_checked("main", "zoom_in", true).ok());
  EXPECT_FALSE(shell->set_menu_item_checked("main", "menu_view", true).ok());
  EXPECT_FALSE(shell->set_menu_item_checked("main", "absent", true).ok());
  ASSERT_TRUE(shell->set_menu_item_label("main", "files", "Files").ok());
  // The same widget pointer comes back: the item is retitled in place, not rebuilt.
  EXPECT_EQ(find_menu_item(window_widget("main"), "Files"), files);
  EXPECT_TRUE(active(files));
  EXPECT_EQ(picks.size(), 2u);
}

TEST_F(MenuTest, ShortcutsAreTheModelsKeyCombinations) {
  // Each row gives a combination, the accelerator text expected for it, and the key and modifiers
  // to press. Characters become GDK key names, so "+" gives "plus" and "é" gives "eacute".
  const struct {
    KeyCombo combo;
    std::string accelerator;
    guint key;
    GdkModifierType mods;
  } cases[] = {
      {{.control = true, .key = "x"}, "<Control>x", GDK_KEY_x, GDK_CONTROL_MASK},
      {{.control = true, .shift = true, .key = "F5"},
       "<Control><Shift>F5",
       GDK_KEY_F5,
       GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      {{.control = true, .key = "+"}, "<Control>plus", GDK_KEY_plus, GDK_CONTROL_MASK},
      {{.alt = true, .key = "Delete"}, "<Alt>Delete", GDK_KEY_Delete, GDK_MOD1_MASK},
      {{.control = true, .key = "é"}, "<Control>eacute", GDK_KEY_eacute, GDK_CONTROL_MASK},
  };
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  std::vector<MenuNode> items;
  for (const auto& c : cases) {
    EXPECT_EQ(gtk_accelerator(c.combo), c.accelerator);
    // The accelerator text serves as both id and label, so a failed comparison names the
    // combination concerned.
    items.push_back(MenuNode::item(c.accelerator, c.accelerator));
    items.back().shortcut = c.combo;
  }
  // A combination without a key gives an empty text, which stands for no shortcut.
  EXPECT_EQ(gtk_accelerator({}), "");
  ASSERT_TRUE(shell->set_menu("main", {MenuNode::submenu("menu", "Menu", items)}).ok());

  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // The keys go through the window's accelerator groups while the submenu stays closed, so
    // shortcuts must work without the menu ever being opened.
    ASSERT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_widget("main")), c.key, c.mods))
        << c.accelerator;
    expected.push_back("main:" + c.accelerator);
  }
  EXPECT_EQ(picks, expected);
}

TEST_F(MenuTest, EditingEntriesActOnTheWindowsPageAndHaveTheirShortcuts) {
  ASSERT_TRUE(shell->create_window(desc("main")).ok());
  ASSERT_TRUE(shell->set_menu("main", file_and_edit_menu()).ok());
  ASSERT_TRUE(wait_loaded("main"));
  const auto selection = [&] { return run_js(view("main"), "return getSelection().toString();"); };
  // The selection is empty beforehand, so text found in it later comes from the menu entry.
  ASSERT_EQ(selection(), "");

  GtkWidget* select_all = find_menu_item(window_widget("main"), "Select All");
  ASSERT_NE(select_all, nullptr);
  ASSERT_NE(find_menu_item(window_widget("main"), "Cut"), nullptr);
  ASSERT_NE(find_menu_item(window_widget("main"), "Copy"), nullptr);
  ASSERT_NE(find_menu_item(window_widget("main"), "Paste"), nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(select_all));
  // The page carries out editing commands in another process, so the result is polled.
  EXPECT_TRUE(wait_until([&] { return selection().find("Texte de page") != std::string::npos; }));
  EXPECT_TRUE(picks.empty()) << "standard entries raise no menu event";

  // Cleared so that the shortcut has to make the selection again by itself.
  ASSERT_EQ(run_js(view("main"), "getSelection().removeAllRanges(); return 1;"), "1");
  // Ctrl+A, as the window's accelerators see it.
  ASSERT_TRUE(
      gtk_accel_groups_activate(G_OBJECT(window_widget("main")), GDK_KEY_a, GDK_CONTROL_MASK));
  EXPECT_TRUE(wait_until([&] { return selection().find("Texte de page") != std::string::npos; }));
  for (guint key : {GDK_KEY_x, GDK_KEY_c, GDK_KEY_v}) {
    guint count = 0;
    // This list belongs to GTK and is not freed here.
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(window_widget("main")));
    ASSERT_NE(groups, nullptr);
    // The query only counts the bindings, so nothing is cut or pasted. Exactly one means the key
    // was not registered twice.
    gtk_accel_group_query(GTK_ACCEL_GROUP(groups->data), key, GDK_CONTROL_MASK, &count);
    EXPECT_EQ(count, 1u) << gdk_keyval_name(key);
  }
}

TEST_F(MenuTest, TrayMenuItemsReachTheTrayHandler) {
  // The tray needs no window: none is created in this test.
  shell->set_tray("Veltara", {MenuNode::item("plateau_ouvrir", "Ouvrir Veltara"),
                              MenuNode::separator(), MenuNode::item("plateau_quitter", "Quitter")});
  GtkMenu* menu = shell->native_tray_menu();
  ASSERT_NE(menu, nullptr);
  GtkWidget* open = find_menu_item(GTK_WIDGET(menu), "Ouvrir Veltara");
  ASSERT_NE(open, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(open));
  gtk_menu_item_activate(GTK_MENU_ITEM(find_menu_item(GTK_WIDGET(menu), "Quitter")));
  EXPECT_EQ(tray_events, (std::vector<std::string>{"plateau_ouvrir", "plateau_quitter"}));
  EXPECT_EQ(count_widgets(GTK_WIDGET(menu), GTK_TYPE_SEPARATOR_MENU_ITEM), 1);

  shell->exit(0);
  EXPECT_EQ(shell->native_tray_menu(), nullptr) << "exit takes the icon off the tray";
}

TEST_F(MenuTest, TheTrayIsAvailableOnlyWhileAStatusNotifierWatcherIsOnTheBus) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without a session bus there can be no tray host, so that answer is checked before the test is
  // skipped.
  if (!bus) {
    g_error_free(error);
    EXPECT_FALSE(shell->tray_available());
    GTEST_SKIP() << "no session bus";
  }
  // A tray host that is already running would hide the change from absent to present that is
  // tested below.
  if (shell->tray_available()) {
    g_object_unref(bus);
    GTEST_SKIP() << "this session already has a tray host";
  }
  // The bus callback writes to this local through a pointer, once the main loop runs inside
  // wait_until.
  bool acquired = false;
  const guint owner = g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = true; },
      nullptr, &acquired, nullptr);
  ASSERT_TRUE(wait_until([&] { return acquired; }));
  EXPECT_TRUE(shell->tray_available());
  g_bus_unown_name(owner);
  // The release of the name reaches the shell through the bus, so the change is waited for.
  EXPECT_TRUE(wait_until([&] { return !shell->tray_available(); }));
  g_object_unref(bus);
}

}  // namespace
}  // namespace veltara::platform::gtk::testing
