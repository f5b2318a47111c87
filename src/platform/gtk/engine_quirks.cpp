#include "platform/gtk/engine_quirks.hpp"

namespace veltara::platform::gtk {

// Rendering without a GPU. Under Xvfb (no /dev/dri, no DRI3) WebKitGTK 2.50 chooses its
// software path by itself: pages paint, and a window reaches load-finished as fast with
// WEBKIT_DISABLE_DMABUF_RENDERER=1 as without it (about one second from a cold start either
// way). Nothing is forced, so machines with a working GPU keep accelerated compositing.
//
// Machines whose GPU driver cannot share DMA-BUF buffers with WebKit show blank windows; there
// the user sets WEBKIT_DISABLE_DMABUF_RENDERER=1 in the environment, which WebKit reads itself.
void apply_engine_quirks() {}

}  // namespace veltara::platform::gtk
