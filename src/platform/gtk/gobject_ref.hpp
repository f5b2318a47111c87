#pragma once

// Small owning handles for GLib objects: a strong GObject reference, a signal connection that
// disconnects itself, and a handle for GError.

#include <glib-object.h>

#include "base/handle.hpp"

#include <memory>
#include <utility>

namespace veltara::platform::gtk {

// One strong reference to a GObject.
template <class T>
// NOLINTNEXTLINE(cppcoreguidelines-special-member-functions): assignment by value moves too
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a new object, a sunk floating one).
  static GRef adopt(T* object) {
    GRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own; a floating reference is sunk.
  static GRef retain(T* object) {
    if (object) g_object_ref_sink(object);
    return adopt(object);
  }

  GRef(const GRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() {
    if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A connected signal handler. Keeps the instance alive and disconnects on destruction, so a
// callback never runs after the C++ object it points to is gone.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(G_OBJECT(instance)), id_(id) {
    g_object_ref(instance_);
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (!instance_) return;
    if (g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
    g_object_unref(std::exchange(instance_, nullptr));
    id_ = 0;
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

// Connects a C callback with typed user data.
template <class Callback>
SignalConnection connect(gpointer instance, const char* signal, Callback callback, gpointer data) {
  return SignalConnection(instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

using GErrorPtr = Handle<GError*, g_error_free>;

}  // namespace veltara::platform::gtk
