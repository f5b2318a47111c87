#include "platform/gtk/engine_quirks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace veltara::platform::gtk {

namespace {

// Whether this user can open a GPU's render node: the engine's DMA-BUF renderer then draws on the
// GPU.
bool gpu_available() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace

// Rendering without a GPU. WebKitGTK 2.50's DMA-BUF renderer, left to itself where no render node
// can be opened (Xvfb, virtual machines, containers), draws in software into buffers it then
// copies across: a page reaches load-finished as fast as without it, but its first frame comes
// 1.5 to 2 s later on a 2-core machine (3.7-4.5 s from the backend's ready answer to the main
// window's first frame, against 1.1-1.9 s without the renderer, both under the same load). Without
// a usable render node the shell turns that renderer off, as WEBKIT_DISABLE_DMABUF_RENDERER=1
// does; a value the user set stands. Machines with a working GPU keep it.
//
// Machines whose GPU driver cannot share DMA-BUF buffers with WebKit show blank windows; there
// the user sets WEBKIT_DISABLE_DMABUF_RENDERER=1 in the environment, which WebKit reads itself.
void apply_engine_quirks() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called before any other thread of the shell starts
  if (!gpu_available()) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

}  // namespace veltara::platform::gtk
