#include <windows.h>
// windows.h first: the shell headers use its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "platform/win32/text.hpp"
#include "platform/win32/win32_environment.hpp"
#include "support.hpp"

namespace veltara::win32_tests {
namespace {

namespace fs = std::filesystem;
using platform::win32::known_folder;
using platform::win32::utf8;
using platform::win32::Win32Environment;

fs::path system_known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)));
  fs::path out(path != nullptr ? path : L"");
  CoTaskMemFree(path);
  return out;
}

struct KnownFolderCase {
  const char* variable;
  const KNOWNFOLDERID* id;
  const wchar_t* tail;  // how the folder's path ends
  friend void PrintTo(const KnownFolderCase& c, std::ostream* os) { *os << c.variable; }
};

class KnownFolders : public ::testing::TestWithParam<KnownFolderCase> {};

TEST_P(KnownFolders, UnsetVariablesFallBackToTheKnownFolder) {
  const auto& c = GetParam();
  const ScopedEnv unset(platform::win32::wide(c.variable), std::nullopt);
  const fs::path expected = system_known_folder(*c.id);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(fs::is_directory(expected)) << utf8(expected.native());
  EXPECT_EQ(known_folder(c.variable), expected);
  EXPECT_EQ(Win32Environment().get(c.variable), utf8(expected.native()));
  const std::wstring path = expected.native();
  const std::wstring tail = c.tail;
  ASSERT_GE(path.size(), tail.size());
  EXPECT_EQ(
      CompareStringOrdinal(path.c_str() + path.size() - tail.size(), -1, tail.c_str(), -1, TRUE),
      CSTR_EQUAL)
      << utf8(path);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, KnownFolders,
    ::testing::Values(KnownFolderCase{"LOCALAPPDATA", &FOLDERID_LocalAppData, L"\\AppData\\Local"},
                      KnownFolderCase{"APPDATA", &FOLDERID_RoamingAppData, L"\\AppData\\Roaming"},
                      KnownFolderCase{"ProgramFiles", &FOLDERID_ProgramFiles, L"\\Program Files"},
                      KnownFolderCase{"ProgramFiles(x86)", &FOLDERID_ProgramFilesX86,
                                      L"\\Program Files (x86)"}),
    [](const auto& info) {
      std::string name = info.param.variable;
      std::erase_if(name, [](char ch) { return ch == '(' || ch == ')'; });
      return name;
    });

TEST(Win32Environment, SetVariablesWinOverKnownFoldersEvenWhenEmpty) {
  Win32Environment env;
  {
    const ScopedEnv set(L"LOCALAPPDATA", L"D:\\Portable\\Données");
    EXPECT_EQ(env.get("LOCALAPPDATA"), "D:\\Portable\\Données");
    EXPECT_EQ(env.get("localappdata"), "D:\\Portable\\Données");  // names compare without case
  }
  {
    const ScopedEnv empty(L"APPDATA", L"");
    EXPECT_EQ(env.get("APPDATA"), "");
  }
  const ScopedEnv unset(L"VELTARA_NOT_SET", std::nullopt);
  EXPECT_EQ(env.get("VELTARA_NOT_SET"), std::nullopt);
  EXPECT_EQ(known_folder("VELTARA_NOT_SET"), std::nullopt);
  EXPECT_EQ(env.get(""), std::nullopt);
}

TEST(Win32Environment, LongValuesAreReadWhole) {
  const std::wstring long_value(5000, L'x');
  const ScopedEnv set(L"VELTARA_LONG", long_value);
  EXPECT_EQ(Win32Environment().get("VELTARA_LONG"), std::string(5000, 'x'));
}

TEST(Win32Environment, ExecutableTemporaryAndCurrentFolders) {
  Win32Environment env;
  ASSERT_TRUE(env.executable_path().has_value());
  EXPECT_EQ(env.executable_path()->filename(), "veltara_win32_tests.exe");
  EXPECT_TRUE(fs::is_regular_file(*env.executable_path()));
  EXPECT_TRUE(fs::is_directory(env.temp_dir()));
  const auto private_temp = env.private_temp_dir();
  ASSERT_TRUE(private_temp.ok()) << private_temp.error();
  EXPECT_EQ(*private_temp, env.temp_dir());
  EXPECT_EQ(env.current_dir(), fs::current_path());
}

}  // namespace
}  // namespace veltara::win32_tests
