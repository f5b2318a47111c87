// Which engine setting the shell makes for the machine it runs on.
#include "platform/gtk/engine_quirks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace veltara::platform::gtk {
namespace {

// Runs a table of machine descriptions through engine_environment and checks whether it yields a
// variable to set. Each row pairs a render-node flag with a made-up environment, which a lookup
// lambda serves in place of the process's own.
struct Case {
  const char* what;
  bool render_node;
  std::map<std::string, std::string> environment;
  bool renderer_turned_off;
};

TEST(EngineQuirks, TheDmaBufRendererIsTurnedOffOnlyWithoutAGpuAndWithoutTheUsersOwnChoice) {
  const Case cases[] = {
      {"no render node", false, {}, true},
      {"a render node", true, {}, false},
      {"the user's renderer setting, 0", false, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, false},
      {"the user's compositing choice", false, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false},
      {"the user's CPU rendering", false, {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, false},
      {"an unrelated engine variable", false, {{"WEBKIT_DEBUG", "Loading"}}, true},
  };
  for (const Case& c : cases) {
    // Gives nullptr for an absent name, as getenv does, so the row with "0" reads as a choice
    // made, not as unset. The pointer stays valid because the table outlives the call.
    const auto read = [&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    const auto setting = engine_environment(c.render_node, read);
    EXPECT_EQ(setting.has_value(), c.renderer_turned_off) << c.what;
    // An empty optional has no pair to read, and EXPECT_EQ above doesn't stop the loop.
    if (setting) {
      EXPECT_EQ(setting->first, "WEBKIT_DISABLE_DMABUF_RENDERER") << c.what;
      EXPECT_EQ(setting->second, "1") << c.what;
    }
  }
}

}  // namespace
}  // namespace veltara::platform::gtk
