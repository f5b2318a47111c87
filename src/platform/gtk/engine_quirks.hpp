#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace veltara::platform::gtk {

// Adjusts the browser engine to the environment the shell runs in. Called before GTK is
// initialised and before the shell starts any thread; every engine workaround of the shell
// belongs in engine_quirks.cpp.
void apply_engine_quirks();

// The variable apply_engine_quirks sets, if any (name, value), given whether a GPU render node
// can be opened and the environment as `getenv` reads it.
std::optional<std::pair<std::string, std::string>> engine_environment(
    bool render_node, const std::function<const char*(const char*)>& getenv);

}  // namespace veltara::platform::gtk
