#include "main/common/user_folders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "fake_platform.hpp"

namespace veltara::user_folders {
namespace {

namespace fs = std::filesystem;

// One environment: its variables, and whether the private temporary folder can be made.
struct Case {
  const char* name;
  std::map<std::string, std::string> vars;
  bool private_temp_fails = false;
  // What each folder comes out as ("" = nothing, or the error text for the cache).
  const char* config;
  const char* boot_log;
  const char* cache;
  const char* addons;
  const char* engine_data;
  const char* qel;
};

const Case kCases[] = {
    {"local and roaming: local wins everywhere",
     {{"LOCALAPPDATA", "/l"}, {"APPDATA", "/r"}},
     false,
     "/l/Ed/config.json",
     "/l/Ed/logs/boot.log",
     "/l/Ed/cache",
     "/l/Ed/complements",
     "/l/com.veltara.app",
     "/l/Veltara/tools/qel"},
    {"roaming only: settings and add-ons roam, the trace goes to the private temporary folder",
     {{"APPDATA", "/r"}},
     false,
     "/r/Ed/config.json",
     "/own/Ed/logs/boot.log",
     "LOCALAPPDATA introuvable",
     "/r/Ed/complements",
     "",
     ""},
    {"neither: settings in the current folder, the trace in the private temporary folder",
     {},
     false,
     "Ed/config.json",
     "/own/Ed/logs/boot.log",
     "LOCALAPPDATA introuvable",
     "",
     "",
     ""},
    {"neither, and no private temporary folder: no trace file at all",
     {},
     true,
     "Ed/config.json",
     "",
     "LOCALAPPDATA introuvable",
     "",
     "",
     ""},
    {"an empty local value is still a value, as the environment gives it",
     {{"LOCALAPPDATA", ""}, {"APPDATA", "/r"}},
     false,
     "Ed/config.json",
     "Ed/logs/boot.log",
     "Ed/cache",
     "Ed/complements",
     "com.veltara.app",
     "Veltara/tools/qel"},
};

std::string text(const std::optional<fs::path>& path) {
  return path ? path->string() : "";
}

TEST(UserFolders, EachFolderFallsBackAsItsCallersAlwaysDid) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::FakeEnvironment env;
    env.vars = c.vars;
    env.private_temp = "/own";
    if (c.private_temp_fails) env.private_temp_error = "refused";

    EXPECT_EQ(fs::path(c.config).lexically_normal(), config_file(env, "Ed").lexically_normal());
    const auto log = boot_log_file(env, "Ed");
    EXPECT_EQ(c.boot_log, log ? log->lexically_normal().string() : "");
    const auto cache = cache_folder(env, "Ed");
    EXPECT_EQ(c.cache, cache ? cache->string() : cache.error());
    EXPECT_EQ(c.addons, text(addons_folder(env, "Ed", "complements")));
    const auto engine = browser_engine(env, "com.veltara.app");
    EXPECT_EQ(c.engine_data, engine ? engine->data.string() : "");
    if (engine) {
      EXPECT_EQ(engine->data / "cache", engine->cache);
    }
    EXPECT_EQ(c.qel, text(qel_user_install(env)));
  }
}

}  // namespace
}  // namespace veltara::user_folders
