/*
 * Tests a registry kept in ordinary folders. Each hive has its own root, and a key becomes a
 * lower-case folder path holding values.json, so "Software\Veltara" is found at
 * software/veltara/values.json.
 */
#include "platform/posix/file_registry.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"

namespace veltara::platform::posix {
namespace {

using Hive = Registry::Hive;

TEST(FileRegistry, WritesAndReadsStringValuesWithoutCase) {
  fakes::TempDir dir;
  FileRegistry reg(dir / "hkcu", dir / "hklm");
  EXPECT_FALSE(reg.read_string(Hive::current_user, "Software\\Veltara", "Language"));
  ASSERT_TRUE(reg.write_string("Software\\Veltara", "Language", "fr"));
  // The other spelling overwrites the same value: the file keeps one entry, under the first
  // spelling "Language", now holding "en".
  ASSERT_TRUE(reg.write_string("SOFTWARE\\veltara", "language", "en"));
  EXPECT_EQ(reg.read_string(Hive::current_user, "software\\VELTARA", "LANGUAGE"), "en");
  EXPECT_EQ(fakes::read_file(dir / "hkcu/software/veltara/values.json"),
            "{\n  \"Language\": \"en\"\n}");
  // Writes take no hive and land in the current user's, so the machine's hive stays empty.
  EXPECT_FALSE(reg.read_string(Hive::local_machine, "Software\\Veltara", "Language"));

  dir.write("hklm/software/veltara/qel/values.json", R"({"Path":"C:\\QEL","N":3})");
  EXPECT_EQ(reg.read_string(Hive::local_machine, "SOFTWARE\\Veltara\\QEL", "Path"), "C:\\QEL");
  // N is a number in the file; it is reported as absent and not converted to text.
  EXPECT_FALSE(reg.read_string(Hive::local_machine, "SOFTWARE\\Veltara\\QEL", "N"));
}

TEST(FileRegistry, KeyNamesCannotLeaveTheirHive) {
  fakes::TempDir dir;
  FileRegistry reg(dir / "hkcu", dir / "hklm");
  // Keys with "." or ".." parts, a forward slash or no name at all are refused, both when writing
  // and when only the path is asked for.
  for (const char* key : {"..\\..\\etc", "Software\\..\\..", "a/b", "", "\\", "Software\\."}) {
    EXPECT_FALSE(reg.write_string(key, "Language", "x")) << key;
    EXPECT_FALSE(reg.key_file(Hive::current_user, key)) << key;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "etc"));
}

TEST(FileRegistry, AGarbledKeyFileReadsAsEmptyAndIsReplacedOnWrite) {
  fakes::TempDir dir;
  FileRegistry reg(dir / "hkcu", dir / "hklm");
  // The JSON breaks off after the colon. Reading finds nothing, and a later write succeeds with a
  // new file instead of failing on the old content.
  dir.write("hkcu/software/veltara/values.json", "{\"Language\": ");
  EXPECT_FALSE(reg.read_string(Hive::current_user, "Software\\Veltara", "Language"));
  ASSERT_TRUE(reg.write_string("Software\\Veltara", "Language", "fr"));
  EXPECT_EQ(reg.read_string(Hive::current_user, "Software\\Veltara", "Language"), "fr");
}

}  // namespace
}  // namespace veltara::platform::posix
