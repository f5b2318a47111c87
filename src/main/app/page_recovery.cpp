#include "main/app/page_recovery.hpp"

#include <string>

#include "base/console.hpp"
#include "main/panels/window_kinds.hpp"

namespace veltara::app {

const char* web_process_end_text(platform::WebProcessEnd reason) {
  switch (reason) {
    case platform::WebProcessEnd::crashed:
      return "plantage";
    case platform::WebProcessEnd::memory_limit:
      return "limite de memoire depassee";
    case platform::WebProcessEnd::ended:
      return "arret demande";
  }
  return "plantage";
}

void PageRecovery::on_web_process_ended(const std::string& label,
                                        const platform::WindowEvent& event) {
  Window& window = windows_[label];
  const std::string head = "[App] Processus web de la fenetre « " + label + " » termine (" +
                           web_process_end_text(event.reason) + ")";
  const auto now = now_();
  while (!window.reloads.empty() && now - window.reloads.front() >= kReloadPeriod) {
    window.reloads.pop_front();
  }

  if (panels::is_stopped_page(event.page_url)) {
    // The stopped page's own process: the page is shown again, under the same limit.
    if (window.reloads.size() >= static_cast<size_t>(kMaxReloads)) {
      console::out(head + " : page d'arret perdue, fenetre laissee vide");
      return;
    }
    window.reloads.push_back(now);
    show_stopped_page(label, head, "page d'arret rechargee");
    return;
  }
  if (!event.page_url.empty()) window.page = event.page_url;

  const std::string page = page_of(label, window);
  if (page.empty()) {
    show_stopped_page(label, head, "aucune page a recharger, page d'arret affichee");
    return;
  }
  if (window.reloads.size() >= static_cast<size_t>(kMaxReloads)) {
    show_stopped_page(label, head,
                      std::to_string(kMaxReloads) + " rechargements automatiques en " +
                          std::to_string(kReloadPeriod.count()) + " s, page d'arret affichee");
    return;
  }
  if (auto loaded = shell_.load_url(label, page); !loaded) {
    show_stopped_page(label, head,
                      "rechargement impossible (" + loaded.error() + "), page d'arret affichee");
    return;
  }
  window.reloads.push_back(now);
  console::out(head + " : rechargement automatique " + std::to_string(window.reloads.size()) + "/" +
               std::to_string(kMaxReloads) + " de " + page);
}

Result<void> PageRecovery::reload(const std::string& label) {
  const std::string page = page_of(label, windows_[label]);
  if (page.empty()) return make_error("Aucune page a recharger dans la fenetre « " + label + " »");
  if (auto loaded = shell_.load_url(label, page); !loaded) {
    return make_error("Rechargement impossible : " + loaded.error());
  }
  console::out("[App] Rechargement demande de la fenetre « " + label + " » : " + page);
  return {};
}

std::string PageRecovery::page_of(const std::string& label, const Window& window) const {
  if (!window.page.empty()) return window.page;
  // Nothing committed yet: the page the window was created on.
  const panels::WindowKind* kind = panels::window_kind(label);
  if (kind == nullptr || kind->page == nullptr) return {};
  if (!kind->embedded) return kind->page;
  return std::string(platform::kEmbeddedOrigin) + "/" + kind->page;
}

void PageRecovery::show_stopped_page(const std::string& label, const std::string& head,
                                     const std::string& why) {
  console::out(head + " : " + why);
  const std::string url = stopped_page_ ? stopped_page_(label) : std::string();
  if (url.empty()) {
    console::err("[ERREUR] Page d'arret indisponible pour la fenetre « " + label + " »");
    return;
  }
  if (auto loaded = shell_.load_url(label, url); !loaded) {
    console::err("[ERREUR] Page d'arret impossible a afficher dans la fenetre « " + label +
                 " » : " + loaded.error());
  }
}

}  // namespace veltara::app
