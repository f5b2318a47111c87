#include "platform/posix/inherited_pipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace veltara::platform::posix {

void close_descriptor(int fd) {
  ::close(fd);
}

Descriptor take_inherited_pipe(const std::string& variable) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): at the start of main, before any other thread
  const char* value = std::getenv(variable.c_str());
  if (!value) return {};
  const std::string text = value;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): at the start of main, before any other thread
  ::unsetenv(variable.c_str());
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd <= STDERR_FILENO) return {};
  struct stat st {};
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return {};
  }
  return Descriptor(fd);
}

bool hand_down_pipe(int fd, const std::string& variable) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return false;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): just before exec, the process's only thread
  return ::setenv(variable.c_str(), std::to_string(fd).c_str(), 1) == 0;
}

}  // namespace veltara::platform::posix
