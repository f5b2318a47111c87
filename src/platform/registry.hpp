#pragma once

#include <optional>
#include <string>

namespace veltara::platform {

// String values of a hierarchical settings store with the Windows registry's two hives.
// Keys are backslash-separated ("Software\\Veltara"); key and value names compare without case.
class Registry {
 public:
  enum class Hive { current_user, local_machine };

  virtual ~Registry() = default;

  // The string value, or nothing when the key cannot be opened or has no such string value.
  virtual std::optional<std::string> read_string(Hive hive, const std::string& key,
                                                 const std::string& value) const = 0;

  // Creates the key under the current user's hive if needed and sets one string value.
  // Returns false on any failure. The machine hive is read-only.
  virtual bool write_string(const std::string& key, const std::string& value,
                            const std::string& data) = 0;
};

}  // namespace veltara::platform
