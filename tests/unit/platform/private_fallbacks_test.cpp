#include <gtest/gtest.h>

#include <filesystem>

#include "capture.hpp"
#include "fake_platform.hpp"
#include "main/app/application.hpp"
#include "main/runtime/boot_trace.hpp"

namespace veltara::platform::posix {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFallbacks, WithoutLocalAppDataTheBootLogGoesToThePrivateFolderOrNowhere) {
  fakes::FakeEnvironment env;
  editions::EditionManifest edition;
  env.private_temp = "/tmp/veltara-4242";
  EXPECT_EQ(app::boot_log_path(env, edition),
            fs::path("/tmp/veltara-4242") / edition.appdata_subdir / "logs" / "boot.log");
  env.private_temp_error = "taken";
  EXPECT_EQ(app::boot_log_path(env, edition), fs::path());
}

TEST(BootTraceReset, ReplacesALinkPlantedAtTheLogInsteadOfTruncatingItsTarget) {
  fakes::TempDir dir;
  const auto victim = dir.write("victim.txt", "precious");
  const auto log = dir / "boot.log";
  fs::create_symlink(victim, log);
  boot::reset_for_tests();
  // NOLINTNEXTLINE(performance-no-automatic-move): a copy of a capture, which cannot move anyway
  boot::set_path_resolver([log] { return log; });
  boot::reset();
  EXPECT_EQ(fakes::read_file(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(log));
  EXPECT_TRUE(fs::is_regular_file(log));
  boot::reset_for_tests();
}

}  // namespace
}  // namespace veltara::platform::posix
