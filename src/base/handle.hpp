#pragma once

#include <type_traits>
#include <utility>

namespace veltara {

// Owns one resource of a C interface and gives it back with `Release` when it goes: a GError,
// a FILE, a kernel handle... `Empty` is the value that owns nothing. Moves, never copies.
template <class T, auto Release, T Empty = T{}>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T value) : value_(value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : value_(std::exchange(other.value_, Empty)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Empty));
    return *this;
  }
  ~Handle() { reset(); }

  // Gives back what it holds, then holds `value`.
  void reset(T value = Empty) {
    if (T old = std::exchange(value_, value); old != Empty) Release(old);
  }
  // Hands the resource over to the caller, who gives it back.
  [[nodiscard]] T release() { return std::exchange(value_, Empty); }

  T get() const { return value_; }
  explicit operator bool() const { return value_ != Empty; }
  T operator->() const requires std::is_pointer_v<T> { return value_; }

 private:
  T value_ = Empty;
};

}  // namespace veltara
