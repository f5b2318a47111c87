#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/webshell.hpp"

// Monitors and the interface zoom: the automatic factor that fits a 1400 x 900 working area to a
// monitor, the start-up fit of the main window, and the monitor and zoom commands.
namespace veltara::scaling {

// The current monitor of a window: physical pixels and the system scale factor.
struct MonitorReading {
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
};

// `Echelle`: the scale situation of one window's monitor.
struct Echelle {
  uint32_t largeur = 0;
  uint32_t hauteur = 0;
  double systeme = 1.0;
  double automatique = 1.0;  // serialised as `auto`
  double applique = 0.0;
};

Json to_json(const Echelle& e);
// `Ecran`: one monitor, `principal` when its name is non-empty and equals the primary's name.
Json ecran_json(const platform::Monitor& monitor, const std::optional<std::string>& primary_name);

// The zoom that fits 1400 x 900 logical pixels on a W x H monitor at scale S, within [1/S, 1].
double auto_factor(uint32_t width, uint32_t height, double scale);

// A factor the page asked for: clamped to [0.5, 2.0]; NaN and infinities give 1.0.
double requested_factor(double facteur);

// Reads a window's current monitor; failures and the absence of a monitor are written to
// standard error and give nothing.
std::optional<MonitorReading> read_current_monitor(const platform::WebShell& shell,
                                                   const std::string& label);

// Sets a window's page zoom; a failure is written to standard error only.
void apply_zoom(platform::WebShell& shell, const std::string& label, double factor);

Echelle scale_situation(const platform::WebShell& shell, const std::string& label, double applique);

// Start-up: shrinks and centres the main window when it does not fit its monitor, then sets the
// automatic zoom. Failures are diagnostic lines; neither ever stops start-up.
void fit_window(platform::WebShell& shell, const std::string& label);
void startup_zoom(platform::WebShell& shell, const std::string& label);

// The commands' bodies, each run on the UI thread.
Result<Json> ecrans_lister(const platform::WebShell& shell);
Result<Json> echelle_info(const platform::WebShell& shell, const std::string& caller);
// Applies the factor to the calling window and every other open window except the splash.
Result<Json> echelle_definir(platform::WebShell& shell, const std::string& caller,
                             std::optional<double> facteur);

}  // namespace veltara::scaling
