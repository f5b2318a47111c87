/*
 * Chooses a zoom factor for the pages and a window size that suit the monitor a window is on. The
 * calculations start from a reading of that monitor in physical pixels plus its system scale, and
 * dividing by the scale gives logical pixels. An automatic factor shrinks the page on small or
 * strongly scaled screens and never enlarges it, while a factor requested by the user may go
 * either way within limits. Failures to zoom, resize or centre are logged and do not stop the
 * caller.
 */
#include "main/scaling/scaling.hpp"

#include <algorithm>
#include <cmath>

#include "base/console.hpp"
#include "base/numbers.hpp"
#include "main/panels/window_kinds.hpp"

namespace veltara::scaling {
namespace {

using numbers::fixed;
using panels::kMainLabel;
using panels::kSplashLabel;

// Logical size the page is laid out for; auto_factor compares the monitor with it.
constexpr double kDesignWidth = 1400.0;
constexpr double kDesignHeight = 900.0;
constexpr double kMargin = 40.0;  // logical pixels kept free on each axis
// Lower limits for fit_window, in logical pixels. They win over the screen size.
constexpr double kMinWidth = 800.0;
constexpr double kMinHeight = 600.0;

}  // namespace

Json to_json(const Echelle& e) {
  Json out = Json::object();
  out["largeur"] = e.largeur;
  out["hauteur"] = e.hauteur;
  out["systeme"] = e.systeme;
  out["auto"] = e.automatique;
  out["applique"] = e.applique;
  return out;
}

// Monitors are matched by name, so one without a name is never marked as principal, and none is
// when the primary is unknown.
Json ecran_json(const platform::Monitor& m, const std::optional<std::string>& primary_name) {
  Json out = Json::object();
  out["nom"] = m.name;
  out["x"] = m.x;
  out["y"] = m.y;
  out["largeur"] = m.width;
  out["hauteur"] = m.height;
  out["echelle"] = m.scale;
  out["principal"] = !m.name.empty() && primary_name && *primary_name == m.name;
  return out;
}

// Ratio of the monitor to the design size at the system scale, taking the tighter axis. For
// 1920x1080 at 1.5, the width gives 1920 / 2100 = 0.91 and the height 1080 / 1350 = 0.8, so the
// result is 0.8. An unusable reading gives the neutral 1.0.
double auto_factor(uint32_t width, uint32_t height, double scale) {
  // Written as a negated comparison so that a NaN scale is rejected as well.
  if (height == 0 || width == 0 || !(scale > 0.0)) return 1.0;
  const double fx = width / (kDesignWidth * scale);
  const double fy = height / (kDesignHeight * scale);
  double fit = std::isnan(fx) ? fy : std::isnan(fy) ? fx : std::min(fx, fy);
  // Below 100 % scaling the two bounds cross; the page is then never enlarged (upper bound wins).
  const double lower = 1.0 / scale;
  // The floor cancels the system scaling at most, so one page pixel keeps at least one physical
  // pixel. For 1366x768 at 1.5, the height gives 0.57 but the floor of 0.67 is returned.
  fit = std::max(fit, lower);
  return std::min(fit, 1.0);
}

// The finite test has to come first, since clamp would let a NaN through. A request of 3.0 becomes
// 2.0, and 0.1 becomes 0.5.
double requested_factor(double facteur) {
  if (!std::isfinite(facteur)) return 1.0;
  return std::clamp(facteur, 0.5, 2.0);
}

// Two cases end as nullopt, each with its own log line: the query failed, or it succeeded without
// finding a monitor.
std::optional<MonitorReading> read_current_monitor(const platform::WebShell& shell,
                                                   const std::string& label) {
  auto monitor = shell.current_monitor(label);
  if (!monitor) {
    console::err("[Échelle] current_monitor a échoué : " + monitor.error());
    return std::nullopt;
  }
  if (!*monitor) {
    console::err("[Échelle] Aucun moniteur rendu par current_monitor");
    return std::nullopt;
  }
  return MonitorReading{(*monitor)->width, (*monitor)->height, (*monitor)->scale};
}

void apply_zoom(platform::WebShell& shell, const std::string& label, double factor) {
  if (auto set = shell.set_zoom(label, factor); !set) {
    console::err("[Échelle] SetZoomFactor a échoué : " + set.error());
  }
}

// When the monitor cannot be read, the screen fields keep their defaults and only the applied
// factor is filled in.
Echelle scale_situation(const platform::WebShell& shell, const std::string& label,
                        double applique) {
  Echelle e;
  e.applique = applique;
  if (auto m = read_current_monitor(shell, label)) {
    e.largeur = m->width;
    e.hauteur = m->height;
    e.systeme = m->scale;
    e.automatique = auto_factor(m->width, m->height, m->scale);
  }
  return e;
}

// Only acts when the window exceeds the free area on at least one axis. A 1400x900 window on a
// 1366x768 screen at 100 % becomes 1326x728.
void fit_window(platform::WebShell& shell, const std::string& label) {
  const auto m = read_current_monitor(shell, label);
  // The scale divides everything below, so a zero, negative or NaN value has to stop here.
  if (!m || !(m->scale > 0.0)) return;
  const auto size = shell.inner_size(label);
  if (!size) {
    console::err("[Échelle] Taille de fenêtre illisible : " + size.error());
    return;
  }
  const double s = m->scale;
  const double ww = size->width / s;
  const double wh = size->height / s;
  const double aw = m->width / s - kMargin;
  const double ah = m->height / s - kMargin;
  if (ww <= aw && wh <= ah) return;
  // The minimum is applied last. On 1280x720 at 150 % only 813x440 is free, so a 1400x900 window
  // becomes 813x600, taller than the screen.
  const double nw = std::max(std::min(ww, aw), kMinWidth);
  const double nh = std::max(std::min(wh, ah), kMinHeight);
  console::out("[Échelle] Fenêtre " + fixed(ww, 0) + "x" + fixed(wh, 0) + " ramenée à " +
               fixed(nw, 0) + "x" + fixed(nh, 0) + " (écran " + std::to_string(m->width) + "x" +
               std::to_string(m->height) + " à " + fixed(s * 100.0, 0) + " %)");
  if (auto resized = shell.set_inner_size(label, static_cast<uint32_t>(std::lround(nw)),
                                          static_cast<uint32_t>(std::lround(nh)));
      !resized) {
    console::err("[Échelle] Redimensionnement refusé : " + resized.error());
  }
  // Where the window system places windows itself, it also centres the window when it maps it.
  if (!shell.places_windows()) return;
  if (auto centred = shell.center(label); !centred) {
    console::err("[Échelle] Recentrage refusé : " + centred.error());
  }
}

void startup_zoom(platform::WebShell& shell, const std::string& label) {
  const auto m = read_current_monitor(shell, label);
  if (!m) return;
  const double f = auto_factor(m->width, m->height, m->scale);
  console::out("[Échelle] Écran " + std::to_string(m->width) + "x" + std::to_string(m->height) +
               " à " + fixed(m->scale * 100.0, 0) + " %, facteur " + fixed(f, 2));
  // A factor this close to 1.0 is treated as no zoom, and the call is skipped.
  if (std::abs(f - 1.0) > 0.001) apply_zoom(shell, label, f);
}

Result<Json> ecrans_lister(const platform::WebShell& shell) {
  if (!shell.has_window(kMainLabel)) return make_error("Fenetre principale absente");
  std::optional<std::string> primary_name;
  if (auto primary = shell.primary_monitor()) primary_name = primary->name;
  Json out = Json::array();
  for (const auto& m : shell.monitors()) out.push_back(ecran_json(m, primary_name));
  return out;
}

Result<Json> echelle_info(const platform::WebShell& shell, const std::string& caller) {
  // Nothing is applied by this query, hence the 0.0 as applied factor.
  return to_json(scale_situation(shell, caller, 0.0));
}

// Without a factor, the automatic one is computed from the caller's monitor and then used for the
// other windows too, whichever monitor they are on.
Result<Json> echelle_definir(platform::WebShell& shell, const std::string& caller,
                             std::optional<double> facteur) {
  double f = 1.0;
  if (facteur) {
    f = requested_factor(*facteur);
  } else {
    const auto m = read_current_monitor(shell, caller);
    // Returns before any zoom has changed, so the windows keep their current factors.
    if (!m) return make_error("moniteur illisible");
    f = auto_factor(m->width, m->height, m->scale);
  }
  apply_zoom(shell, caller, f);
  // The caller has already been zoomed above, and the splash window is left out.
  for (const auto& label : shell.window_labels()) {
    if (label != caller && label != kSplashLabel) apply_zoom(shell, label, f);
  }
  // Reports the factor that was requested from the windows; a refusal by one of them shows only in
  // the log.
  return to_json(scale_situation(shell, caller, f));
}

}  // namespace veltara::scaling
