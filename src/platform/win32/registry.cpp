/*
 * Reads and writes single string values of the Windows registry, with UTF-8 on the caller's side
 * and UTF-16 in the system calls. Both methods convert their texts first, then open or create the
 * key, then touch the value. A failure at any of these steps ends the call with nothing or false,
 * and the key handle is closed on every way out.
 */
#include "platform/win32/registry.hpp"

#include <windows.h>

#include "platform/win32/text.hpp"

namespace veltara::platform::win32 {
namespace {

// Owns one open key. A null handle means nothing was opened; copying a filled Key would close the
// same handle twice.
struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle != nullptr) RegCloseKey(handle);
  }
};

}  // namespace

std::optional<std::string> Win32Registry::read_string(Hive hive, const std::string& key,
                                                      const std::string& value) const {
  const auto wide_key = to_wide(key);
  const auto wide_value = to_wide(value);
  if (!wide_key || !wide_value) return std::nullopt;
  Key opened;
  const HKEY root = hive == Hive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  if (RegOpenKeyExW(root, wide_key->c_str(), 0, KEY_QUERY_VALUE, &opened.handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The value may change between the size query and the read: retry with the new size.
  // REG_EXPAND_SZ values are expanded, and then count as REG_SZ. Naming RRF_RT_REG_EXPAND_SZ as
  // well would be refused (ERROR_INVALID_PARAMETER) before Windows 8.1 and by Wine.
  constexpr DWORD kFlags = RRF_RT_REG_SZ;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    LSTATUS rc =
        RegGetValueW(opened.handle, nullptr, wide_value->c_str(), kFlags, nullptr, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // The first call gave only the size in bytes. One spare character is added: 10 bytes give 5 +
    // 1 = 6 characters, so 12 bytes are offered to the read.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    rc = RegGetValueW(opened.handle, nullptr, wide_value->c_str(), kFlags, nullptr, data.data(),
                      &bytes);
    // The value outgrew the buffer between the two calls; after four such rounds the read gives
    // up.
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // The second call set bytes to the size really read, terminating null included.
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return to_utf8(data);
  }
  return std::nullopt;
}

bool Win32Registry::write_string(const std::string& key, const std::string& value,
                                 const std::string& data) {
  const auto wide_key = to_wide(key);
  const auto wide_value = to_wide(value);
  const auto wide_data = to_wide(data);
  // An empty key would mean HKEY_CURRENT_USER itself. An empty value name passes: it is the key's
  // default value.
  if (!wide_key || !wide_value || !wide_data || wide_key->empty()) return false;
  Key created;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, wide_key->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &created.handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // Stored with its terminating null character.
  const auto bytes = static_cast<DWORD>((wide_data->size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(created.handle, wide_value->c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(wide_data->c_str()), bytes) == ERROR_SUCCESS;
}

}  // namespace veltara::platform::win32
