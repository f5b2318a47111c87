#include "platform/posix/private_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace veltara::platform::posix {
namespace {

std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// Refuses an open folder of another user and narrows our own one's rights to 0700. Returns 0 or an
// errno value.
int narrow_to_owner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_uid != ::geteuid()) return EEXIST;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return errno;
  return 0;
}

// Makes sure `path` is a private folder of ours: creates it 0700 when missing, refuses a link,
// a non-folder or a folder of another user, and narrows our own folder's rights to 0700.
// Returns 0 or an errno value.
int ensure_private(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  // O_NOFOLLOW | O_DIRECTORY: a planted link or file fails here instead of being followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? EEXIST : errno;  // a link or a file
  const int error = narrow_to_owner(fd);
  ::close(fd);
  return error;
}

}  // namespace

Result<std::filesystem::path> private_temp_root(const std::filesystem::path& base) {
  static std::mutex lock;
  static std::map<std::string, std::string> fallbacks;  // base -> random folder, per process
  const std::string uid = std::to_string(::geteuid());
  const std::string preferred = (base / ("veltara-" + uid)).string();

  std::lock_guard guard(lock);
  const int error = ensure_private(preferred);
  if (error == 0) return std::filesystem::path(preferred);
  if (error != EEXIST) return make_error(preferred + " : " + os_error_text(error));

  // The name is someone else's: a random one of our own for the rest of the run.
  if (auto it = fallbacks.find(base.string()); it != fallbacks.end()) {
    if (ensure_private(it->second) == 0) return std::filesystem::path(it->second);
    fallbacks.erase(it);
  }
  std::string pattern = preferred + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return make_error(pattern + " : " + os_error_text(errno));
  }
  fallbacks[base.string()] = pattern;
  return std::filesystem::path(pattern);
}

}  // namespace veltara::platform::posix
