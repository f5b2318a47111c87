#include "platform/gtk/engine_quirks.hpp"

namespace veltara::platform::gtk {

// Rendering without a GPU. Under Xvfb (no /dev/dri, no DRI3) WebKitGTK 2.50 chooses its
// software path by itself and pages paint. Its DMA-BUF renderer then draws in software and each
// page's first frame comes 1.5 to 2 s after load-finished on a 2-core machine;
// WEBKIT_DISABLE_DMABUF_RENDERER=1 brings it within a few hundred milliseconds, but with it a
// window whose web process has died may keep showing the dead page's last frame instead of the
// page loaded after it. Nothing is forced, so machines with a working GPU keep accelerated
// compositing.
//
// Machines whose GPU driver cannot share DMA-BUF buffers with WebKit show blank windows; there
// the user sets WEBKIT_DISABLE_DMABUF_RENDERER=1 in the environment, which WebKit reads itself.
void apply_engine_quirks() {}

}  // namespace veltara::platform::gtk
