// Native pictures of pages: a PNG file with the tag of whoever saved it, read back and drawn by
// the toolkit before the page itself can paint.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/webshell.hpp"

namespace veltara::platform::gtk {

struct LoadedPicture {
  PictureInfo info;
  GRef<GdkPixbuf> pixels;
};

// Reads a picture written by save_widget_picture. Refuses a link, anything but a regular file, a
// file of another user or one that others may write, a damaged file and one without a tag.
Result<LoadedPicture> read_picture_file(const std::filesystem::path& file);

// Draws the widget as it is now, at its scale factor, and writes it with the tag to the file:
// through a temporary file created for the user alone and a rename, in a folder created for the
// user alone when missing (an existing one must be the user's own; it is made private).
Result<PictureInfo> save_widget_picture(GtkWidget* widget, const std::filesystem::path& file,
                                        const std::string& tag);

// The window system draws the picture as the window's background from the moment it maps the
// window, before the toolkit's first draw (X11; elsewhere the window keeps its background
// colour). Connected after the window's other handlers of "realize".
void picture_as_window_background(GtkWidget* window, const GRef<GdkPixbuf>& pixels);

// A widget that draws the picture over the whole of its allocation.
GtkWidget* new_picture_widget(const GRef<GdkPixbuf>& pixels);

}  // namespace veltara::platform::gtk
