#pragma once

namespace veltara::platform::gtk {

// Adjusts the browser engine to the environment the shell runs in. Called before GTK is
// initialised and before the shell starts any thread; every engine workaround of the shell
// belongs in engine_quirks.cpp.
void apply_engine_quirks();

}  // namespace veltara::platform::gtk
