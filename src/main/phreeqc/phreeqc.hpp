#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/bridge/dispatcher.hpp"
#include "platform/environment.hpp"
#include "platform/names.hpp"

namespace veltara::phreeqc {

// The places looked at after the program roots: the platform's conventional ones.
using Places = std::span<const std::string_view>;
inline constexpr Places kSystemPlaces = platform::names::phreeqc_extra_places;

// PHREEQC's candidate places in search order: the page's pin, PHREEQC_EXE, the program roots,
// then the system's places.
std::vector<std::string> candidates(const platform::Environment& env,
                                    const std::optional<std::string>& epingle,
                                    Places system_places = kSystemPlaces);

// The first candidate that names an existing file, as text; nothing when none does.
std::optional<std::string> phreeqc_chemin(const platform::Environment& env,
                                          const std::optional<std::string>& epingle,
                                          Places system_places = kSystemPlaces);

// The `phreeqc_chemin` row of the command table; `env` must outlive it.
bridge::Command phreeqc_command(const platform::Environment& env);

}  // namespace veltara::phreeqc
