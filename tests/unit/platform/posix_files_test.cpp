/*
 * These tests check two POSIX helpers against the real file system and real descriptors.
 * read_own_file returns a file's content only if its type, permissions and size pass.
 * hand_down_pipe and take_inherited_pipe are two halves of one exchange: the first leaves a
 * descriptor open across exec and puts its number in an environment variable, the second reads
 * that number back and removes the variable.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture.hpp"
#include "platform/posix/inherited_pipe.hpp"
#include "platform/posix/own_file.hpp"

namespace veltara::platform::posix {
namespace {

namespace fs = std::filesystem;

TEST(ReadOwnFile, OnlyARegularFileOfTheUsersOwnThatNobodyElseMayWrite) {
  fakes::TempDir dir;
  const auto good = dir.write("good", "content");
  ::chmod(good.c_str(), 0644);
  EXPECT_EQ(read_own_file(good, 100).value(), "content");

  // Mode 0664 adds write permission for the group and 0646 for everyone else; each alone must be
  // enough for a refusal.
  const auto shared = dir.write("shared", "content");
  ::chmod(shared.c_str(), 0664);
  const auto everyone = dir.write("everyone", "content");
  ::chmod(everyone.c_str(), 0646);
  const auto empty = dir.write("empty", "");
  // One byte more than the limit of 100 passed below.
  const auto large = dir.write("large", std::string(101, 'x'));
  // The target is the file accepted above, so only being a link can cause the refusal.
  fs::create_symlink(good, dir / "link");
  fs::create_directory(dir / "folder");
  const std::pair<const char*, fs::path> refused[] = {
      {"group-writable", shared}, {"world-writable", everyone}, {"empty", empty},
      {"too large", large},       {"a link", dir / "link"},     {"a folder", dir / "folder"},
      {"missing", dir / "none"},
  };
  for (const auto& [what, file] : refused) EXPECT_FALSE(read_own_file(file, 100).ok()) << what;
}

TEST(InheritedPipe, IsTakenOutOfTheEnvironmentClosedOnExecAndOnlyWhenItIsAPipe) {
  constexpr const char* kName = "VELTARA_TEST_PIPE_FD";
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  Descriptor keep_read(ends[0]);
  ASSERT_TRUE(hand_down_pipe(ends[1], kName));
  // With close-on-exec cleared, the write end survives into a program started by exec; taking it
  // sets the flag again so it goes no further.
  EXPECT_EQ(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC, 0);

  Descriptor taken = take_inherited_pipe(kName);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.get(), ends[1]);
  EXPECT_EQ(std::getenv(kName), nullptr);
  EXPECT_NE(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC, 0);
  // Closing it is what the other end waits for.
  taken.reset();
  char byte = 0;
  // Reading yields 0, the end of the stream, only when no write end is open any more, so this
  // proves that the handle owned the descriptor.
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);

  fakes::TempDir dir;
  const auto file = dir.write("not-a-pipe", "x");
  const int regular = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  Descriptor keep_regular(regular);
  // In order: an open regular file, standard output, a number not expected to be open, a number
  // with trailing text, and no number. The variable must vanish even when its value is refused.
  for (const std::string& value : {std::to_string(regular), std::string("1"), std::string("999"),
                                   std::string("7x"), std::string("")}) {
    ::setenv(kName, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no thread reads it
    EXPECT_FALSE(take_inherited_pipe(kName)) << value;
    EXPECT_EQ(std::getenv(kName), nullptr) << value;
  }
  EXPECT_FALSE(take_inherited_pipe(kName));
}

}  // namespace
}  // namespace veltara::platform::posix
