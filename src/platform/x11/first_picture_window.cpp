#include "platform/x11/first_picture_window.hpp"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.hpp"
#include "base/handle.hpp"

namespace veltara::platform::x11 {
namespace {

struct Decoded {
  std::vector<uint8_t> pixels;  // B, G, R, A per pixel, rows top down
  uint32_t width = 0, height = 0;
};

Result<Decoded> decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return make_error(std::string("not a PNG picture: ") + image.message);
  }
  image.format = PNG_FORMAT_BGRA;
  Decoded decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    return make_error("damaged PNG picture: " + message);
  }
  return decoded;
}

using Connection = Handle<xcb_connection_t*, xcb_disconnect>;

xcb_atom_t atom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t found = reply->atom;
  std::free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies are malloc'd
  return found;
}

xcb_intern_atom_cookie_t ask_atom(xcb_connection_t* c, const char* name) {
  return xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
}

// The screen's format for 32-bit true-colour pixels stored B, G, R, X in memory, as the decoded
// picture is: the default visual of depth 24 (or 32) with the usual masks, least significant
// byte first.
bool takes_our_pixels(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  if (screen->root_depth != 24 && screen->root_depth != 32) return false;
  bool format = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth && it.data->bits_per_pixel == 32) format = true;
  }
  if (!format) return false;
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t* v = visuals.data;
      if (v->visual_id != screen->root_visual) continue;
      return v->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v->red_mask == 0xff0000 &&
             v->green_mask == 0x00ff00 && v->blue_mask == 0x0000ff;
    }
  }
  return false;
}

void set_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                  uint8_t format, uint32_t count, const void* data) {
  if (name == XCB_ATOM_NONE) return;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, name, type, format, count, data);
}

// What the process that keeps the window does: waits for the word to go, then leaves (the window
// goes with its connection).
[[noreturn]] void keep_until_released(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pid_atom,
                                      int released) {
  // The window is this process's: a window manager that ends an unresponsive window's process,
  // or anyone who looks for the windows of the program's process, finds the right one.
  const auto pid = static_cast<uint32_t>(::getpid());
  set_property(c, window, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_flush(c);
  // It holds nothing of the program that started it: no standard stream (a reader waiting for
  // their end is not kept waiting), no other descriptor, no working folder.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int stream = 0; stream < 3; ++stream) ::dup2(null, stream);
  }
  const int display = xcb_get_file_descriptor(c);
  const int low = std::min(released, display);
  const int high = std::max(released, display);
  ::close_range(3, static_cast<unsigned>(low) - 1, 0);
  ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
  ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
  if (::chdir("/") != 0) {
    // Stays where it was: nothing is done there.
  }
  const auto deadline = std::chrono::steady_clock::now() + kLongestShow;
  std::array<pollfd, 2> fds{{{released, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}}};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents != 0) break;  // a word, the end of the pipe, or an error
    if (fds[1].revents != 0) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        std::free(event);  // NOLINT(cppcoreguidelines-no-malloc): xcb's events are malloc'd
      }
      if (xcb_connection_has_error(c)) break;
    }
  }
  xcb_disconnect(c);
  ::_exit(0);
}

struct Atoms {
  xcb_atom_t type, splash, state, above, motif, pid, name, utf8;
};

// Every atom the window needs, asked at once and answered in one round trip.
Atoms ask_atoms(xcb_connection_t* c) {
  const auto type = ask_atom(c, "_NET_WM_WINDOW_TYPE");
  const auto splash = ask_atom(c, "_NET_WM_WINDOW_TYPE_SPLASH");
  const auto state = ask_atom(c, "_NET_WM_STATE");
  const auto above = ask_atom(c, "_NET_WM_STATE_ABOVE");
  const auto motif = ask_atom(c, "_MOTIF_WM_HINTS");
  const auto pid = ask_atom(c, "_NET_WM_PID");
  const auto name = ask_atom(c, "_NET_WM_NAME");
  const auto utf8 = ask_atom(c, "UTF8_STRING");
  return {atom(c, type),  atom(c, splash), atom(c, state), atom(c, above),
          atom(c, motif), atom(c, pid),    atom(c, name),  atom(c, utf8)};
}

// The picture in a pixmap of the screen's depth.
xcb_pixmap_t upload(xcb_connection_t* c, const xcb_screen_t& screen, const Decoded& picture) {
  const auto width = static_cast<uint16_t>(picture.width);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen.root_depth, pixmap, screen.root, width,
                    static_cast<uint16_t>(picture.height));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const std::size_t stride = std::size_t{picture.width} * 4;
  // A request carries at most this many bytes (the server's limit, in words): the picture goes in
  // bands of whole rows.
  const std::size_t largest = std::size_t{xcb_get_maximum_request_length(c)} * 4 - 64;
  const std::size_t band = std::max<std::size_t>(1, largest / stride);
  for (std::size_t row = 0; row < picture.height; row += band) {
    const std::size_t rows = std::min<std::size_t>(band, picture.height - row);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, static_cast<uint16_t>(rows), 0,
                  static_cast<int16_t>(row), 0, screen.root_depth,
                  static_cast<uint32_t>(rows * stride), picture.pixels.data() + row * stride);
  }
  xcb_free_gc(c, gc);
  return pixmap;
}

// A window whose background is the picture: the server itself draws it wherever the window is
// exposed, with nobody to answer expose events.
xcb_window_t create_window(xcb_connection_t* c, const xcb_screen_t& screen, PicturePlace place,
                           xcb_pixmap_t picture) {
  const xcb_window_t window = xcb_generate_id(c);
  const std::array<uint32_t, 2> values{picture, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen.root, static_cast<int16_t>(place.x),
                    static_cast<int16_t>(place.y), static_cast<uint16_t>(place.width),
                    static_cast<uint16_t>(place.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen.root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values.data());
  return window;
}

// What a toolkit says of an undecorated splash window placed by its program, kept above others
// and taking no keyboard focus.
void describe_window(xcb_connection_t* c, xcb_window_t window, PicturePlace place,
                     const PictureWindowNames& names, const Atoms& atoms) {
  std::string wm_class = names.instance;
  wm_class.push_back('\0');
  wm_class += names.class_name;
  wm_class.push_back('\0');
  set_property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
               static_cast<uint32_t>(wm_class.size()), wm_class.data());
  set_property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
               static_cast<uint32_t>(names.title.size()), names.title.data());
  set_property(c, window, atoms.name, atoms.utf8, 8, static_cast<uint32_t>(names.title.size()),
               names.title.data());
  // WM_NORMAL_HINTS: flags (USPosition | USSize | PPosition | PSize | PMinSize | PMaxSize), then
  // the position, size, smallest and largest size; the rest unused.
  std::array<uint32_t, 18> size_hints{};
  size_hints[0] = 1U | 2U | 4U | 8U | 16U | 32U;
  size_hints[1] = static_cast<uint32_t>(place.x);
  size_hints[2] = static_cast<uint32_t>(place.y);
  size_hints[3] = size_hints[5] = size_hints[7] = place.width;
  size_hints[4] = size_hints[6] = size_hints[8] = place.height;
  set_property(c, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
               static_cast<uint32_t>(size_hints.size()), size_hints.data());
  // WM_HINTS: flags (InputHint), input false.
  const std::array<uint32_t, 9> wm_hints{1U, 0U};
  set_property(c, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
               static_cast<uint32_t>(wm_hints.size()), wm_hints.data());
  set_property(c, window, atoms.type, XCB_ATOM_ATOM, 32, 1, &atoms.splash);
  set_property(c, window, atoms.state, XCB_ATOM_ATOM, 32, 1, &atoms.above);
  // Motif hints: decorations given (flags 2), none.
  const std::array<uint32_t, 5> motif{2U, 0U, 0U, 0U, 0U};
  set_property(c, window, atoms.motif, atoms.motif, 32, static_cast<uint32_t>(motif.size()),
               motif.data());
}

// The window passes to a grandchild, which init (or the session's reaper) adopts: it is no child
// of whatever program the caller becomes. Answers the pipe's write end that releases it.
Result<int> hand_to_keeper(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pid_atom) {
  std::array<int, 2> pipe{-1, -1};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) return make_error(files::last_error_text());
  const pid_t child = ::fork();
  if (child < 0) {
    const std::string error = files::last_error_text();
    ::close(pipe[0]);
    ::close(pipe[1]);
    return make_error(error);
  }
  if (child == 0) {
    if (::fork() == 0) {
      ::close(pipe[1]);
      keep_until_released(c, window, pid_atom, pipe[0]);
    }
    ::_exit(0);
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return pipe[1];
}

}  // namespace

Result<int> show_until_released(const std::string& png, PicturePlace place,
                                const PictureWindowNames& names) {
  auto decoded = decode(png);
  if (!decoded) return make_error(decoded.error());
  if (decoded->width != place.width || decoded->height != place.height) {
    return make_error("the picture is not the size of its place");
  }

  Connection connection(xcb_connect(nullptr, nullptr));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) return make_error("cannot open the X display");
  // The program the caller execs must not keep the connection: the window would outlive the
  // process that keeps it.
  ::fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (!screen || !takes_our_pixels(setup, screen)) {
    return make_error("the X screen takes no 32-bit true-colour pixels");
  }
  if (place.x < 0 || place.y < 0 ||
      static_cast<int64_t>(place.x) + place.width > screen->width_in_pixels ||
      static_cast<int64_t>(place.y) + place.height > screen->height_in_pixels) {
    return make_error("the place is not on the screen");
  }

  const Atoms atoms = ask_atoms(c);
  const xcb_pixmap_t pixmap = upload(c, *screen, *decoded);
  const xcb_window_t window = create_window(c, *screen, place, pixmap);
  xcb_free_pixmap(c, pixmap);
  describe_window(c, window, place, names, atoms);
  xcb_map_window(c, window);
  if (xcb_flush(c) <= 0 || xcb_connection_has_error(c)) return make_error("the X display closed");
  auto released = hand_to_keeper(c, window, atoms.pid);
  // The caller's copy of the connection closes; the keeper's stays open. (Not xcb_disconnect,
  // which shuts the socket down for the keeper too.)
  if (released) ::close(xcb_get_file_descriptor(connection.release()));
  return released;
}

}  // namespace veltara::platform::x11
