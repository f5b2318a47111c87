#include "main/common/application_folder.hpp"

namespace veltara {

std::optional<std::filesystem::path> application_folder(const platform::Environment& env) {
  const auto exe = env.executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace veltara
