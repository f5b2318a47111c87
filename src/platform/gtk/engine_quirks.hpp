#pragma once

namespace veltara::platform::gtk {

// Adjusts the browser engine to the environment the shell runs in. Called once, before GTK is
// initialised; every engine workaround of the shell belongs in engine_quirks.cpp.
void apply_engine_quirks();

}  // namespace veltara::platform::gtk
