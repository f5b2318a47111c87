#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace veltara::menu {

// The native menu bar as data: an outline of entries, a label table and a dispatch table.

enum class EntryKind { submenu, item, separator, cut, copy, paste, select_all };

// One row of the bar's outline. Depth-0 rows are the bar's own submenus, in bar order; a row at
// depth d belongs to the nearest submenu above it at depth d - 1.
struct CatalogueEntry {
  int depth = 0;
  EntryKind kind = EntryKind::item;
  const char* id = nullptr;         // items and submenus
  const char* label_key = nullptr;  // items and submenus; the id unless it differs
  // Depth-0 submenus only: the submenu is shown when one of these modules is open. None: always.
  std::array<const char*, 2> modules{};
  // Items only: the item shows a check mark, which the application sets.
  bool checkable = false;

  std::string_view key() const { return label_key ? label_key : id; }
  bool gated() const { return modules[0] != nullptr; }
};

std::span<const CatalogueEntry> catalogue();

// The label table. "en" selects English; any other language, French.
enum class Language { fr, en };
Language language_from(std::string_view configured);

struct LabelRow {
  const char* key;
  const char* fr;
  const char* en;
};

std::span<const LabelRow> label_rows();

class Labels {
 public:
  explicit Labels(std::string_view configured_language)
      : language_(language_from(configured_language)) {}
  explicit Labels(Language language) : language_(language) {}

  // A key the table does not hold reads as the key itself.
  std::string get(std::string_view key) const;

 private:
  Language language_;
};

// What a menu pick does in the page.
enum class Form {
  a,        // window.menuHandlers.<call>()
  b,        // window.Veltara.commands.execute('<call>')
  c,        // window.userMenuHandlers.<call>()
  d,        // window.<call>.<method>()
  special,  // <call> is the whole script
  quit,     // no script: the process ends
};

struct DispatchRow {
  const char* id;
  const char* trace;  // the "Menu: ..." line; nullptr for none
  Form form;
  const char* call;
  const char* method;  // form d only
};

std::span<const DispatchRow> dispatch_rows();

// The row for an item id (exact comparison), or nullptr.
const DispatchRow* find_dispatch(std::string_view id);

// The script a row evaluates in the page; empty for quit.
std::string script_for(const DispatchRow& row);

}  // namespace veltara::menu
