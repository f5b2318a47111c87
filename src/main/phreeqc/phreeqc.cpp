/*
 * Looks for the PHREEQC executable by building an ordered list of paths from a pin, the
 * environment and given places, then probing them on disk until one is a regular file. The command
 * row repeats the search at each call and answers with the path or null.
 */
#include "main/phreeqc/phreeqc.hpp"

#include <filesystem>
#include <system_error>

#include "base/json.hpp"
#include "main/qel/text.hpp"

namespace veltara::phreeqc {

std::vector<std::string> candidates(const platform::Environment& env,
                                    const std::optional<std::string>& epingle,
                                    Places system_places) {
  using std::filesystem::path;
  const std::string exe = "phreeqc" + std::string(platform::names::executable_suffix);
  std::vector<std::string> list;
  if (epingle && !qel::is_blank(*epingle)) list.push_back(*epingle);
  if (auto value = env.get("PHREEQC_EXE"); value && !qel::is_blank(*value)) list.push_back(*value);
  for (const char* root : {"ProgramFiles", "ProgramFiles(x86)"}) {
    // An unset root adds nothing and a set one adds two paths, so with both set there are four
    // candidates ahead of the system places.
    if (auto folder = env.get(root)) {
      list.push_back((path(*folder) / "USGS" / exe).string());
      list.push_back((path(*folder) / "phreeqc" / "bin" / exe).string());
    }
  }
  for (auto place : system_places) list.emplace_back(place);
  return list;
}

std::optional<std::string> phreeqc_chemin(const platform::Environment& env,
                                          const std::optional<std::string>& epingle,
                                          Places system_places) {
  for (const auto& candidate : candidates(env, epingle, system_places)) {
    std::error_code ec;
    // The error_code form turns a missing or unreadable path into false instead of an exception,
    // so the search goes on to the next candidate.
    if (std::filesystem::is_regular_file(candidate, ec)) return qel::utf8_lossy(candidate);
  }
  return std::nullopt;
}

bridge::Command phreeqc_command(const platform::Environment& env) {
  return {"phreeqc_chemin",
          bridge::Run::sync,
          {{"epingle", bridge::ArgType::optional_text}},
          [&env](const bridge::Args& a, const bridge::Caller&) -> Result<Json> {
            auto found = phreeqc_chemin(env, a.optional_text("epingle"));
            return found ? Json(*found) : Json(nullptr);
          }};
}

}  // namespace veltara::phreeqc
