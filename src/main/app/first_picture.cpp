#include "main/app/first_picture.hpp"

#include <charconv>
#include <vector>

#include "main/common/user_folders.hpp"

namespace veltara::app {
namespace {

constexpr std::string_view kHeader = "veltara-first-picture 1";
// The largest side a description may give: larger than any screen this program meets.
constexpr uint32_t kLargestSide = 8192;

template <typename Number>
bool read_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "name value" with the name expected; the value may hold spaces (a path).
std::optional<std::string_view> field(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
      line[name.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(name.size() + 1);
}

bool one_line(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos &&
         text.find('\r') == std::string::npos;
}

}  // namespace

std::optional<std::filesystem::path> first_picture_file(const platform::Environment& env) {
  auto local = user_folders::local(env);
  if (!local) return std::nullopt;
  return *local / user_folders::kProductFolder / "first-picture";
}

std::optional<std::string> format_first_picture(const FirstPicture& picture) {
  const std::string program = picture.program.string();
  const std::string file = picture.picture.string();
  if (!one_line(picture.version) || !one_line(program) || !one_line(file) || picture.width == 0 ||
      picture.height == 0) {
    return std::nullopt;
  }
  return std::string(kHeader) + "\nversion " + picture.version + "\nprogram " + program +
         "\npicture " + file + "\nplace " + std::to_string(picture.x) + " " +
         std::to_string(picture.y) + " " + std::to_string(picture.width) + " " +
         std::to_string(picture.height) + "\n";
}

std::optional<FirstPicture> parse_first_picture(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  const auto lines = split(text, '\n');
  if (lines.size() != 5 || lines[0] != kHeader) return std::nullopt;
  const auto version = field(lines[1], "version");
  const auto program = field(lines[2], "program");
  const auto picture = field(lines[3], "picture");
  const auto place = field(lines[4], "place");
  if (!version || !program || !picture || !place) return std::nullopt;
  FirstPicture read;
  read.version = std::string(*version);
  read.program = std::filesystem::path(std::string(*program));
  read.picture = std::filesystem::path(std::string(*picture));
  if (!read.program.is_absolute() || !read.picture.is_absolute()) return std::nullopt;
  const auto numbers = split(*place, ' ');
  if (numbers.size() != 4 || !read_number(numbers[0], read.x) || !read_number(numbers[1], read.y) ||
      !read_number(numbers[2], read.width) || !read_number(numbers[3], read.height)) {
    return std::nullopt;
  }
  if (read.width == 0 || read.height == 0 || read.width > kLargestSide ||
      read.height > kLargestSide) {
    return std::nullopt;
  }
  return read;
}

}  // namespace veltara::app
