#include "main/common/wall_clock.hpp"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>

namespace veltara {

std::string wall_clock_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  {
    static std::mutex lock;  // std::localtime shares one buffer
    std::lock_guard guard(lock);
    if (const std::tm* tm = std::localtime(&t)) local = *tm;
  }
  std::ostringstream out;
  out << std::put_time(&local, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << ms;
  return out.str();
}

}  // namespace veltara
