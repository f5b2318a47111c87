/*
 * Opens the file first and then checks the open descriptor, so the file that is judged is the very
 * one that is read, even if the path is replaced meanwhile.
 */
#include "platform/posix/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"

namespace veltara::platform::posix {

Result<std::string> read_own_file(const std::filesystem::path& file, std::size_t largest) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then refuses.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_error(file.string() + ": " + files::last_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0 || st.st_size <= 0 ||
      static_cast<std::size_t>(st.st_size) > largest) {
    ::close(fd);
    return make_error(file.string() + " is not a file of this user's own");
  }
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  // A read may return fewer bytes than asked for, hence the loop; a file that shrinks after the
  // check ends as a short read.
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != data.size()) return make_error(file.string() + ": short read");
  return data;
}

}  // namespace veltara::platform::posix
