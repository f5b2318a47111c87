/*
 * Checks the registry wrapper against the real Windows registry, comparing what it reads and
 * writes with what the system API stores or reports. Tests write through registry_ where they can;
 * values of other types, in the machine hive or in a chosen view are planted by set_raw, because
 * write_string takes no hive, view or type. Planting values under HKEY_LOCAL_MACHINE needs
 * administrator rights.
 */
#include "platform/win32/registry.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win32/text.hpp"
#include "support.hpp"

namespace veltara::win32_tests {
namespace {

using platform::Registry;
using platform::win32::wide;
using Hive = Registry::Hive;

// A key of its own under Software, removed (from both views of both hives) at the end.
class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        RegDeleteKeyExW(root, wide(key_).c_str(), view, 0);
      }
    }
  }

  // Sets a value straight through the system, in the given hive and view.
  static void set_raw(HKEY root, REGSAM view, const std::string& key, const std::wstring& name,
                      DWORD type, const void* data, DWORD bytes) {
    HKEY h = nullptr;
    // Opens the key, or creates it with its missing parents, so repeated calls add values to one
    // key. A failed ASSERT leaves only this helper, before the null handle is used; the calling
    // test goes on.
    ASSERT_EQ(RegCreateKeyExW(root, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  static void set_raw_string(HKEY root, REGSAM view, const std::string& key,
                             const std::wstring& name, DWORD type, const std::wstring& text) {
    // The registry counts bytes, and a string's size includes its null: L"64-bit" has 6
    // characters, so (6 + 1) * 2 = 14 bytes.
    set_raw(root, view, key, name, type, text.c_str(),
            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  platform::win32::Win32Registry registry_;
  const std::string key_ = "Software\\" + unique_name("VeltaraRegistryTest");
};

TEST_F(RegistryTest, CurrentUserValuesRoundTripInUnicodeAndWithoutCase) {
  // Neither level of the key exists yet, so the write has to create both.
  ASSERT_TRUE(registry_.write_string(key_ + "\\Nested", "Folder", "C:\\Données\\Ünïcode ✓"));
  EXPECT_EQ(registry_.read_string(Hive::current_user, key_ + "\\Nested", "Folder"),
            "C:\\Données\\Ünïcode ✓");
  // Key and value names compare without case; a second write replaces the value.
  ASSERT_TRUE(registry_.write_string(key_ + "\\NESTED", "folder", ""));
  EXPECT_EQ(registry_.read_string(Hive::current_user, key_ + "\\nested", "FOLDER"), "");
  // Written as REG_SZ, with its terminating null character, as other programs expect.
  wchar_t raw[8];
  // bytes goes in as the buffer's size, 16, and comes back as the size of the data.
  DWORD type = 0, bytes = sizeof raw;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, wide(key_ + "\\Nested").c_str(), L"Folder", RRF_RT_ANY,
                         &type, raw, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, sizeof(wchar_t));
}

TEST_F(RegistryTest, MissingKeysValuesAndOtherTypesReadAsNothing) {
  EXPECT_EQ(registry_.read_string(Hive::current_user, key_, "Anything"), std::nullopt);
  ASSERT_TRUE(registry_.write_string(key_, "Present", "yes"));
  EXPECT_EQ(registry_.read_string(Hive::current_user, key_, "Absent"), std::nullopt);
  const DWORD number = 7;
  // A number must read as nothing, not as its four raw bytes taken for text.
  set_raw(HKEY_CURRENT_USER, 0, key_, L"Number", REG_DWORD, &number, sizeof number);
  EXPECT_EQ(registry_.read_string(Hive::current_user, key_, "Number"), std::nullopt);
}

TEST_F(RegistryTest, ExpandableStringsComeBackExpanded) {
  set_raw_string(HKEY_CURRENT_USER, 0, key_, L"Path", REG_EXPAND_SZ, L"%SystemRoot%\\veltara");
  wchar_t root[MAX_PATH];
  // On success n leaves out the null, so root and n give the exact text to expect.
  const DWORD n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(registry_.read_string(Hive::current_user, key_, "Path"),
            platform::win32::utf8(std::wstring(root, n)) + "\\veltara");
}

TEST_F(RegistryTest, WritesNeverReachTheMachineHive) {
  ASSERT_TRUE(registry_.write_string(key_, "Value", "user"));
  EXPECT_EQ(registry_.read_string(Hive::local_machine, key_, "Value"), std::nullopt);
  EXPECT_FALSE(registry_.write_string("", "Value", "no key"));
  // The bytes FF and FE cannot occur in UTF-8, so this text cannot be converted; the refused write
  // must leave "user" in place.
  EXPECT_FALSE(registry_.write_string(key_, "Value", "\xff\xfe not UTF-8"));
  EXPECT_EQ(registry_.read_string(Hive::current_user, key_, "Value"), "user");
}

TEST_F(RegistryTest, MachineHiveReadsTheSystemsOwnValues) {
  const auto root = registry_.read_string(
      Hive::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot");
  ASSERT_TRUE(root.has_value());
  wchar_t expected[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(expected, MAX_PATH);
  // Compared without case, since the two sources may spell the same folder differently.
  EXPECT_EQ(CompareStringOrdinal(wide(*root).c_str(), -1, expected, static_cast<int>(n), TRUE),
            CSTR_EQUAL)
      << *root;
}

TEST_F(RegistryTest, MachineHiveIsReadInThe64BitView) {
  // On 64-bit Windows, Software in the machine hive is split by view, so one path holds two
  // separate values.
  set_raw_string(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, key_, L"View", REG_SZ, L"64-bit");
  set_raw_string(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, key_, L"View", REG_SZ, L"32-bit");
  // Absent from the 64-bit view, this value shows that a read does not fall back to the other one.
  set_raw_string(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, key_, L"OnlyIn32", REG_SZ, L"32-bit");
  EXPECT_EQ(registry_.read_string(Hive::local_machine, key_, "View"), "64-bit");
  EXPECT_EQ(registry_.read_string(Hive::local_machine, key_, "OnlyIn32"), std::nullopt);
}

}  // namespace
}  // namespace veltara::win32_tests
