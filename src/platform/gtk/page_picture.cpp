#include "platform/gtk/page_picture.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/try.hpp"
#include "platform/callback_guard.hpp"

namespace veltara::platform::gtk {

namespace {

constexpr const char* kTagOption = "tEXt::veltara-picture";
constexpr off_t kLargestPicture = 64L * 1024 * 1024;

Error system_error(const std::string& what) {
  return make_error(what + ": " + g_strerror(errno));
}

// Creates the missing folders of the path for the user alone; the last one, existing or not, must
// be the user's own, and is left private.
Result<void> private_folder(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return system_error("cannot create " + partial.string());
    }
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return system_error(folder.string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return make_error(folder.string() + " is not a folder of this user's own");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return system_error("cannot make " + folder.string() + " private");
  }
  return {};
}

Result<void> write_private(const std::filesystem::path& file, const char* data, size_t size) {
  const std::filesystem::path folder = file.parent_path();
  if (auto made = private_folder(folder); !made) return made;
  std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());  // 0600, never an existing name
  if (fd < 0) return system_error("cannot create a file in " + folder.string());
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const Error error = system_error("cannot write " + temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    const Error error = system_error("cannot write " + file.string());
    ::unlink(temp.c_str());
    return error;
  }
  return {};
}

}  // namespace

Result<LoadedPicture> read_picture_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return system_error(file.string());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0 || st.st_size <= 0 || st.st_size > kLargestPicture) {
    ::close(fd);
    return make_error(file.string() + " is not a picture file of this user's own");
  }
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != data.size()) return make_error(file.string() + ": short read");

  GError* raw = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &raw);
  GErrorPtr error(raw);
  if (!loader) return make_error("no PNG reader: " + std::string(error->message));
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()),
                                            data.size(), &raw) != 0;
  error.reset(raw);
  raw = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader, read ? &raw : nullptr) != 0;
  GErrorPtr close_error(raw);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  LoadedPicture loaded;
  if (read && closed && pixbuf) loaded.pixels = GRef<GdkPixbuf>::retain(pixbuf);
  g_object_unref(loader);
  if (!loaded.pixels) return make_error(file.string() + " is damaged");
  const char* tag = gdk_pixbuf_get_option(loaded.pixels.get(), kTagOption);
  if (!tag) return make_error(file.string() + " has no tag");
  loaded.info = {static_cast<uint32_t>(gdk_pixbuf_get_width(loaded.pixels.get())),
                 static_cast<uint32_t>(gdk_pixbuf_get_height(loaded.pixels.get())), tag};
  return loaded;
}

Result<PictureInfo> save_widget_picture(GtkWidget* widget, const std::filesystem::path& file,
                                        const std::string& tag) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (width <= 0 || height <= 0) return make_error("nothing drawn yet");
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  cairo_t* cr = cairo_create(image);
  cairo_scale(cr, scale, scale);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  // A web view drawn without compositing may have drawn a new frame of its page into this image
  // alone (first_frame.cpp): the window is drawn again from it.
  gtk_widget_queue_draw(widget);
  cairo_surface_flush(image);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(image, 0, 0, width * scale, height * scale);
  cairo_surface_destroy(image);
  if (!pixbuf) return make_error("cannot read the drawing");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* raw = nullptr;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &raw, kTagOption,
                                                 tag.c_str(), "compression", "3", nullptr) != 0;
  GErrorPtr error(raw);
  const PictureInfo info{static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                         static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf)), tag};
  g_object_unref(pixbuf);
  if (!encoded) {
    g_free(buffer);
    return make_error(std::string("cannot encode the picture: ") +
                      (error ? error->message : "unknown error"));
  }
  auto written = write_private(file, buffer, size);
  g_free(buffer);
  if (!written) return failure(written);
  return info;
}

void picture_as_window_background(GtkWidget* window, const GRef<GdkPixbuf>& pixels) {
  g_signal_connect_data(
      window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) noexcept {
        guarded_void([&] {
          auto* pixbuf = static_cast<GdkPixbuf*>(data);
          GdkWindow* native = gtk_widget_get_window(widget);
          const int scale = gdk_window_get_scale_factor(native);
          const int width = gdk_pixbuf_get_width(pixbuf) / scale;
          const int height = gdk_pixbuf_get_height(pixbuf) / scale;
          if (width <= 0 || height <= 0) return;
          // A surface of the window's own kind (on X11 a pixmap of its visual and scale), which
          // the window system then paints by itself wherever the window is exposed.
          cairo_surface_t* surface =
              gdk_window_create_similar_surface(native, CAIRO_CONTENT_COLOR, width, height);
          cairo_t* cr = cairo_create(surface);
          cairo_scale(cr, static_cast<double>(width) / gdk_pixbuf_get_width(pixbuf),
                      static_cast<double>(height) / gdk_pixbuf_get_height(pixbuf));
          gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
          cairo_paint(cr);
          cairo_destroy(cr);
          cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          gdk_window_set_background_pattern(native, pattern);
          G_GNUC_END_IGNORE_DEPRECATIONS
          cairo_pattern_destroy(pattern);
          cairo_surface_destroy(surface);
        });
      }),
      g_object_ref(pixels.get()), [](gpointer data, GClosure*) noexcept { g_object_unref(data); },
      G_CONNECT_AFTER);
}

GtkWidget* new_picture_widget(const GRef<GdkPixbuf>& pixels) {
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect_data(
      area, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
        return guarded(
            [&]() -> gboolean {
              auto* pixbuf = static_cast<GdkPixbuf*>(data);
              const double sx = static_cast<double>(gtk_widget_get_allocated_width(widget)) /
                                gdk_pixbuf_get_width(pixbuf);
              const double sy = static_cast<double>(gtk_widget_get_allocated_height(widget)) /
                                gdk_pixbuf_get_height(pixbuf);
              cairo_scale(cr, sx, sy);
              gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
              cairo_paint(cr);
              return TRUE;
            },
            FALSE);
      }),
      g_object_ref(pixels.get()), [](gpointer data, GClosure*) noexcept { g_object_unref(data); },
      GConnectFlags(0));
  return area;
}

}  // namespace veltara::platform::gtk
