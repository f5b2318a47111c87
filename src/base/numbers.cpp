#include "base/numbers.hpp"

#include <array>
#include <charconv>

namespace veltara::numbers {

std::string fixed(double value, int decimals) {
  // Large enough for any double in fixed notation (309 integer digits) and the decimals asked.
  std::array<char, 400> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  return {buffer.data(), end};
}

}  // namespace veltara::numbers
