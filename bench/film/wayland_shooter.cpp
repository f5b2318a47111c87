/*
 * Captures a Wayland output into memory by asking weston's screenshooter to fill a shared buffer.
 * The constructor connects, binds the globals it needs, learns the output's size and sets up one
 * buffer, which every later shoot() reuses. The listener callbacks run inside the roundtrip and
 * dispatch calls and pass their results on through State, whose address they receive as data.
 */
#include "wayland_shooter.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// weston's private protocol, version 1: shoot(output, buffer) fills the buffer with the output's
// next frame and answers done. Spelt here as the protocol defines it (no header of it ships).
const wl_interface* shoot_types[] = {&wl_output_interface, &wl_buffer_interface};
// "oo" means two object arguments, whose interfaces are the two entries of shoot_types in that
// order. A message's index in its table is its opcode.
const wl_message shooter_requests[] = {{"shoot", "oo", shoot_types}};
const wl_message shooter_events[] = {{"done", "", nullptr}};
const wl_interface shooter_interface = {"weston_screenshooter", 1, 1,
                                        shooter_requests,       1, shooter_events};

// libwayland calls a listener as an array of function pointers indexed by event opcode, so the
// members must follow the order of shooter_events.
struct ShooterListener {
  void (*done)(void* data, wl_proxy* shooter);
};

}  // namespace

struct WaylandShooter::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_output* output = nullptr;
  wl_shm* shm = nullptr;
  wl_proxy* shooter = nullptr;
  wl_buffer* buffer = nullptr;
  int width = 0, height = 0;
  void* pixels = nullptr;
  size_t size = 0;
  bool done = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;

  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t) {
    auto* s = static_cast<State*>(data);
    // The first output announced is kept; without the check a second one would replace it and leak
    // its proxy.
    if (std::strcmp(interface, "wl_output") == 0 && !s->output) {
      s->output =
          static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    } else if (std::strcmp(interface, "wl_shm") == 0) {
      s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, "weston_screenshooter") == 0) {
      s->shooter = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &shooter_interface, 1));
    }
  }
  static void global_remove(void*, wl_registry*, uint32_t) {}
  static void geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                       const char*, int32_t) {}
  static void mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto* s = static_cast<State*>(data);
    // An output may announce several modes; the size is taken from the one flagged as current.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
      s->width = width;
      s->height = height;
    }
  }
  static void shot(void* data, wl_proxy*) { static_cast<State*>(data)->done = true; }

  // Also runs when the constructor throws halfway, as s_ is already built by then, hence the null
  // checks. The proxies go before the connection they belong to.
  ~State() {
    if (buffer) wl_buffer_destroy(buffer);
    if (pixels) munmap(pixels, size);
    if (shooter) wl_proxy_destroy(shooter);
    if (shm) wl_shm_destroy(shm);
    if (output) wl_output_destroy(output);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }
};

WaylandShooter::WaylandShooter(const std::string& socket) : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.display = wl_display_connect(socket.c_str());
  if (!s.display) throw std::runtime_error("cannot connect to " + socket);
  static const wl_registry_listener registry_listener{&State::global, &State::global_remove};
  // The null entries are events of later wl_output versions, which an output bound at version 1
  // does not send.
  static const wl_output_listener output_listener{&State::geometry, &State::mode, nullptr,
                                                  nullptr,          nullptr,      nullptr};
  static const ShooterListener shooter_listener{&State::shot};
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &registry_listener, &s);
  wl_display_roundtrip(s.display);
  if (!s.output || !s.shm || !s.shooter) {
    throw std::runtime_error("the compositor offers no output, shared memory or screenshooter");
  }
  wl_output_add_listener(s.output, &output_listener, &s);
  wl_proxy_add_listener(
      s.shooter, reinterpret_cast<void (**)()>(const_cast<ShooterListener*>(&shooter_listener)),
      &s);
  // The first roundtrip delivered the globals; this one delivers the mode of the output bound
  // during it.
  wl_display_roundtrip(s.display);
  if (s.width <= 0 || s.height <= 0) throw std::runtime_error("the output has no mode");

  const int stride = s.width * 4;
  // Four bytes a pixel without row padding: 1920 x 1080 gives a stride of 7680 and 8294400 bytes.
  s.size = static_cast<size_t>(stride) * s.height;
  const int fd = memfd_create("film-shot", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(s.size)) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no shared memory for the captures");
  }
  s.pixels = mmap(nullptr, s.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (s.pixels == MAP_FAILED) {
    // MAP_FAILED is not null, so the destructor would otherwise try to unmap it.
    s.pixels = nullptr;
    close(fd);
    throw std::runtime_error("no shared memory for the captures");
  }
  wl_shm_pool* pool = wl_shm_create_pool(s.shm, fd, static_cast<int32_t>(s.size));
  s.buffer = wl_shm_pool_create_buffer(pool, 0, s.width, s.height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and the mapping outlives the descriptor.
  wl_shm_pool_destroy(pool);
  close(fd);
}

// Defaulted here because unique_ptr needs the complete State to delete it.
WaylandShooter::~WaylandShooter() = default;

bool WaylandShooter::shoot(Image& image) {
  State& s = *s_;
  // Cleared before the request, or the flag left by the previous capture would end the wait at
  // once.
  s.done = false;
  wl_proxy_marshal(s.shooter, 0, s.output, s.buffer);
  while (!s.done) {
    if (wl_display_dispatch(s.display) < 0) return false;
  }
  image.width = s.width;
  image.height = s.height;
  image.px.resize(static_cast<size_t>(s.width) * s.height);
  const auto* from = static_cast<const uint32_t*>(s.pixels);
  // The top byte of XRGB8888 is undefined, so it is masked off: 0xff336699 becomes 0x336699. One
  // flat index serves both sides because the rows have no padding.
  for (size_t i = 0; i < image.px.size(); ++i) image.px[i] = from[i] & 0xffffffU;
  return true;
}

}  // namespace bench
