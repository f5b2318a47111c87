/*
 * Answers questions about a window from its label by scanning the constant rows of kWindowKinds:
 * its kind and whether its pages may call commands. The bridge's access rule bundles these lookups
 * with the stopped-page test, and the creation spec is copied from the same rows.
 */
#include "main/panels/window_kinds.hpp"

#include <algorithm>
#include <string>

namespace veltara::panels {

const WindowKind* window_kind(std::string_view label) {
  for (const WindowKind* kind : kWindowKinds) {
    if (std::ranges::any_of(kind->labels, [&](const char* l) { return label == l; })) return kind;
  }
  return nullptr;
}

bool is_stopped_page(std::string_view url) {
  const std::string page = std::string(platform::kEmbeddedOrigin) + "/" + kStoppedPage;
  if (!url.starts_with(page)) return false;
  const std::string_view rest = url.substr(page.size());
  // The page name must end the path, so "stopped.html?x=1" and "stopped.html#a" match but
  // "stopped.html5" does not.
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

bool may_call_commands(std::string_view label) {
  const WindowKind* kind = window_kind(label);
  return kind != nullptr && kind->calls_commands;
}

const bridge::AccessRule& access_rule() {
  // Built on first use and kept until the process ends, so the returned reference stays valid.
  static const bridge::AccessRule rule{
      may_call_commands,       [](std::string_view label) { return window_kind(label) != nullptr; },
      is_stopped_page,         kStoppedPageCommands,
      kStoppedPageOwnCommands,
  };
  return rule;
}

platform::WindowSpec window_spec(const WindowKind& kind, const std::string& label) {
  platform::WindowSpec spec;
  spec.label = label;
  spec.page = kind.page ? kind.page : "";
  spec.embedded = kind.embedded;
  spec.title = kind.title ? kind.title : "";
  spec.width = kind.width;
  spec.height = kind.height;
  spec.visible = kind.visible;
  spec.decorations = kind.decorations;
  spec.resizable = kind.resizable;
  spec.centered = kind.centered;
  spec.focus = true;
  return spec;
}

}  // namespace veltara::panels
