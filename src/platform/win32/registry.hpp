#pragma once

#include "platform/registry.hpp"

namespace veltara::platform::win32 {

// The Windows registry in its default view (the 64-bit one for this 64-bit program): string values
// (REG_SZ, and REG_EXPAND_SZ with its variables expanded) of HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE; writes go to HKEY_CURRENT_USER only, as REG_SZ.
class Win32Registry : public Registry {
 public:
  std::optional<std::string> read_string(Hive hive, const std::string& key,
                                         const std::string& value) const override;
  bool write_string(const std::string& key, const std::string& value,
                    const std::string& data) override;
};

}  // namespace veltara::platform::win32
