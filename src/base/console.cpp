#include "base/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace veltara::console {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

Sink& sink() {
  static Sink s;
  return s;
}

void write(Stream stream, std::string_view text) {
  std::lock_guard guard(lock());
  if (sink()) {
    sink()(stream, text);
    return;
  }
  std::FILE* f = stream == Stream::out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

void out(std::string_view line) {
  write(Stream::out, std::string(line) + "\n");
}
void err(std::string_view line) {
  write(Stream::err, std::string(line) + "\n");
}

void set_sink(Sink s) {
  std::lock_guard guard(lock());
  sink() = std::move(s);
}

}  // namespace veltara::console
