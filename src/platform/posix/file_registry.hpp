#pragma once

#include <filesystem>

#include "platform/registry.hpp"

namespace veltara::platform::posix {

// A registry kept in small files: each key is a folder (components lower-cased), its string
// values a JSON object in "values.json" inside it. The current user's hive lives under
// $VELTARA_REGISTRY_HKCU, else $XDG_CONFIG_HOME/veltara/registry (~/.config/veltara/registry);
// the machine hive, read-only, under $VELTARA_REGISTRY_HKLM, else /etc/veltara/registry.
class FileRegistry : public Registry {
 public:
  FileRegistry(std::filesystem::path current_user_root, std::filesystem::path local_machine_root);
  static FileRegistry from_environment();

  std::optional<std::string> read_string(Hive hive, const std::string& key,
                                         const std::string& value) const override;
  bool write_string(const std::string& key, const std::string& value,
                    const std::string& data) override;

  // The file holding a key's values; nothing for a key name that could leave the hive's folder.
  std::optional<std::filesystem::path> key_file(Hive hive, const std::string& key) const;

 private:
  std::filesystem::path hkcu_;
  std::filesystem::path hklm_;
};

}  // namespace veltara::platform::posix
