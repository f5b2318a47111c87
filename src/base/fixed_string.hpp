#pragma once

#include <cstddef>
#include <string_view>

// Text put together at compile time, so that a constant built from other constants (a URL from a
// host and a port) is spelt once and still reaches its users as a plain C string.
namespace veltara {

// A string of N - 1 characters and its terminating NUL, usable as a template argument.
template <std::size_t N>
struct FixedString {
  char text[N]{};

  constexpr FixedString() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): literals become template arguments implicitly
  constexpr FixedString(const char (&literal)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
  }

  static constexpr std::size_t size() { return N - 1; }
  constexpr const char* c_str() const { return text; }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace fixed_string_detail {

template <FixedString... Parts>
constexpr auto join() {
  FixedString<(Parts.size() + ... + 0) + 1> out;
  std::size_t at = 0;
  for (const std::string_view part : {Parts.view()...}) {
    for (const char c : part) out.text[at++] = c;
  }
  return out;
}

template <unsigned long long Value>
constexpr auto decimal() {
  constexpr std::size_t digits = [] {
    std::size_t count = 1;
    for (auto rest = Value / 10; rest != 0; rest /= 10) ++count;
    return count;
  }();
  FixedString<digits + 1> out;
  auto rest = Value;
  for (std::size_t i = digits; i-- > 0; rest /= 10)
    out.text[i] = static_cast<char>('0' + rest % 10);
  return out;
}

}  // namespace fixed_string_detail

// The parts one after the other, as one constant with static storage (its c_str() may be kept).
template <FixedString... Parts>
inline constexpr auto joined = fixed_string_detail::join<Parts...>();

// A non-negative number in decimal digits.
template <unsigned long long Value>
inline constexpr auto decimal = fixed_string_detail::decimal<Value>();

}  // namespace veltara
