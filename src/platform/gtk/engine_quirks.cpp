#include "platform/gtk/engine_quirks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace veltara::platform::gtk {

namespace {

// Whether this user can open a GPU's render node: the engine's DMA-BUF renderer then draws on the
// GPU.
bool render_node_available() {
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

// The engine's own rendering settings: one of them set by the user is the user's choice, which
// the shell leaves as it is.
constexpr std::array kRenderingVariables = {
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_FORCE_COMPOSITING_MODE", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING"};

}  // namespace

// Rendering without a GPU. Where no render node can be opened (Xvfb, virtual machines,
// containers), WebKitGTK 2.50's DMA-BUF renderer composites the page's layers with GL in software
// and copies each frame across: a page reaches load-finished as fast as without it, but its first
// frame comes 1.5 to 2 s later on a 2-core machine. There the shell turns that renderer off, as
// WEBKIT_DISABLE_DMABUF_RENDERER=1 does: the engine then paints pages without compositing, in the
// web process, into shared memory that the view draws. Measured on 2 busy cores, the main window's
// page came 0.7-0.8 s after the backend's ready answer instead of about 3 s (turning compositing
// off altogether gave the same; painting on the CPU with the renderer kept, 1.9-2.7 s). A
// rendering variable the user set stands; machines with a usable GPU keep the renderer.
//
// Without compositing, a draw of the view outside the window's own drawing may receive the web
// process's frame itself, without a redraw of the window: first_frame.cpp and page_picture.cpp
// ask for that redraw.
//
// Machines whose GPU driver cannot share DMA-BUF buffers with WebKit show blank windows; there
// the user sets WEBKIT_DISABLE_DMABUF_RENDERER=1 in the environment, which WebKit reads itself.
std::optional<std::pair<std::string, std::string>> engine_environment(
    bool render_node, const std::function<const char*(const char*)>& getenv) {
  if (render_node) return std::nullopt;
  for (const char* name : kRenderingVariables) {
    if (getenv(name) != nullptr) return std::nullopt;
  }
  return std::pair<std::string, std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};
}

void apply_engine_quirks() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called before any other thread of the shell starts
  const auto read = [](const char* name) -> const char* { return std::getenv(name); };
  if (const auto setting = engine_environment(render_node_available(), read)) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): called before any other thread of the shell starts
    ::setenv(setting->first.c_str(), setting->second.c_str(), /*overwrite=*/0);
  }
}

}  // namespace veltara::platform::gtk
