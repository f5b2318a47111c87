#include "main/menu/menu.hpp"

#include <unordered_set>

#include <algorithm>
#include <span>

#include "base/console.hpp"
#include "main/menu/catalogue.hpp"
#include "main/settings/config.hpp"

namespace veltara::menu {
namespace {

using platform::MenuNode;

MenuNode standard_node(EntryKind kind) {
  switch (kind) {
    case EntryKind::cut:
      return MenuNode::standard(MenuNode::Kind::cut, "", platform::KeyCombo::ctrl("x"));
    case EntryKind::copy:
      return MenuNode::standard(MenuNode::Kind::copy, "", platform::KeyCombo::ctrl("c"));
    case EntryKind::paste:
      return MenuNode::standard(MenuNode::Kind::paste, "", platform::KeyCombo::ctrl("v"));
    case EntryKind::select_all:
      return MenuNode::standard(MenuNode::Kind::select_all, "", platform::KeyCombo::ctrl("a"));
    default:
      return MenuNode::separator();
  }
}

// Builds the entries at `depth` that follow rows[pos], up to the first row above that depth.
std::vector<MenuNode> build_children(std::span<const CatalogueEntry> rows, size_t& pos, int depth,
                                     const Labels& labels) {
  std::vector<MenuNode> nodes;
  while (pos < rows.size() && rows[pos].depth >= depth) {
    const CatalogueEntry& row = rows[pos++];
    switch (row.kind) {
      case EntryKind::submenu: {
        auto children = build_children(rows, pos, depth + 1, labels);
        nodes.push_back(MenuNode::submenu(row.id, labels.get(row.key()), std::move(children)));
        break;
      }
      case EntryKind::item:
        nodes.push_back(row.checkable ? MenuNode::check_item(row.id, labels.get(row.key()), false)
                                      : MenuNode::item(row.id, labels.get(row.key())));
        break;
      case EntryKind::separator:
        nodes.push_back(MenuNode::separator());
        break;
      default:
        nodes.push_back(standard_node(row.kind));
        break;
    }
  }
  return nodes;
}

bool shown(const CatalogueEntry& row, const editions::ModuleTest& module_open) {
  if (!row.gated()) return true;
  return std::any_of(row.modules.begin(), row.modules.end(),
                     [&](const char* module) { return module && module_open(module); });
}

}  // namespace

platform::MenuModel build_menu_bar(std::string_view language,
                                   const editions::ModuleTest& module_open) {
  const Labels labels(language);
  const auto rows = catalogue();
  platform::MenuModel bar;
  size_t pos = 0;
  while (pos < rows.size()) {
    const CatalogueEntry& row = rows[pos++];
    auto children = build_children(rows, pos, 1, labels);
    if (!shown(row, module_open)) continue;
    bar.push_back(MenuNode::submenu(row.id, labels.get(row.key()), std::move(children)));
  }
  return bar;
}

void on_menu_event(platform::WebShell& shell, const std::string& window_label,
                   const std::string& id, const ExitProcess& exit_process) {
  const DispatchRow* row = find_dispatch(id);
  if (row == nullptr) return;
  if (row->trace != nullptr) console::out(row->trace);
  if (row->form == Form::quit) {
    exit_process(0);
    return;
  }
  // Menu scripts run only in a page that may have events: the backend's own (admitted when it
  // committed) or an embedded one. In any other page, or while the window navigates, a pick
  // does nothing.
  (void)shell.eval_in_trusted_page(window_label, script_for(*row));
}

platform::WebShell::MenuHandler make_menu_handler(platform::WebShell& shell,
                                                  ExitProcess exit_process) {
  return [&shell, exit_process = std::move(exit_process)](const std::string& window_label,
                                                          const std::string& id) {
    on_menu_event(shell, window_label, id, exit_process);
  };
}

Json menu_conditions(const editions::ModuleTest& module_open,
                     const std::vector<std::string>& modules,
                     const std::vector<std::string>& features) {
  // Members are appended to the objects' ordered storage; the sets find repeats without a search
  // through the members, so a long list costs linear time.
  using Members = std::vector<std::pair<const std::string, Json>>;
  Json open = Json::object();
  auto& open_members = static_cast<Members&>(open.get_ref<Json::object_t&>());
  std::unordered_set<std::string_view> seen;
  for (const auto& module : modules) {
    if (seen.insert(module).second) open_members.emplace_back(module, module_open(module));
  }
  Json wanted = Json::object();
  auto& wanted_members = static_cast<Members&>(wanted.get_ref<Json::object_t&>());
  seen.clear();
  for (const auto& feature : features) {
    if (seen.insert(feature).second) wanted_members.emplace_back(feature, true);
  }
  Json result = Json::object();
  result["modules"] = std::move(open);
  result["features"] = std::move(wanted);
  return result;
}

void sync_panel_checks(platform::WebShell& shell, const std::string& window_label,
                       std::string_view language, const std::vector<std::string>& ouverts) {
  const Labels labels(language);
  for (const auto id : kPanelItems) {
    const bool open = std::find(ouverts.begin(), ouverts.end(), id) != ouverts.end();
    // Both fail when the window has no menu bar: that window has nothing to update.
    (void)shell.set_menu_item_label(window_label, std::string(id), labels.get(id));
    (void)shell.set_menu_item_checked(window_label, std::string(id), open);
  }
}

void sync_panel_checks(platform::WebShell& shell, const std::string& window_label,
                       const settings::ConfigContext& config,
                       const std::vector<std::string>& ouverts) {
  sync_panel_checks(shell, window_label, settings::load_config(config).language, ouverts);
}

}  // namespace veltara::menu
