#include "main/backend/integrity.hpp"

#include <gtest/gtest.h>

#include "backend_test_support.hpp"
#include "main/backend/backend_files.hpp"
#include "platform/sha256.hpp"

namespace veltara::backend {
namespace {

namespace fs = std::filesystem;
using testing::TraceFile;

// SHA-256 of "abc" (FIPS 180-4, appendix B.1).
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class IntegrityTest : public ::testing::Test {
 protected:
  fs::path app() const { return dir.path(); }
  std::string manifest(const std::string& digest) const {
    return "{\"version\": \"1.0\", \"sha256\": \"" + digest + "\"}";
  }

  fakes::TempDir dir;
  TraceFile trace;
  fakes::CapturedConsole console;
  editions::EditionManifest edition;
  BackendFileNames names = backend_file_names(edition);
};

TEST_F(IntegrityTest, HasherStreamsWholeFilesAcrossChunkBoundaries) {
  EXPECT_EQ(sha256_file_hex(dir.write("abc", "abc")).value(), kAbc);
  EXPECT_EQ(sha256_file_hex(dir.write("empty", "")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  std::string big(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 65536);
  platform::Sha256 whole;  // the system's digest of the whole text at once
  whole.update({reinterpret_cast<const unsigned char*>(big.data()), big.size()});
  const auto digest = whole.finish();
  ASSERT_TRUE(digest.has_value());
  std::string hex;
  for (unsigned char b : *digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  EXPECT_EQ(sha256_file_hex(dir.write("big", big)).value(), hex);

  fs::create_directories(app() / "folder");
#ifdef _WIN32
  // Windows refuses to open a folder as a file.
  EXPECT_EQ(sha256_file_hex(app() / "folder").error(),
            "[Integrity] Ouverture binaire : Permission denied (os error 13)");
#else
  EXPECT_EQ(sha256_file_hex(app() / "folder").error(),
            "[Integrity] Lecture binaire : Is a directory (os error 21)");
#endif
}

TEST_F(IntegrityTest, MatchingDigestVerifiesAndTracesTheHashing) {
  dir.write(names.target, "abc");
  dir.write("backend.manifest.json", manifest(kAbc));
  auto result = verify_backend_integrity(app(), edition);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, IntegrityCheck::verified);
  EXPECT_EQ(console.out(), "[Integrity] Backend vérifié : ba7816bf8f01cfea\n");
  EXPECT_EQ(console.err().find("[Integrity]"), std::string::npos);

  const auto keys = trace.keys();
  ASSERT_EQ(keys.size(), 3U);
  EXPECT_EQ(keys[0], "fastapi_thread: integrity_check_start");
  EXPECT_EQ(keys[1], "verify_backend_integrity: sha256_start size=0 MB");
  EXPECT_TRUE(keys[2].starts_with("verify_backend_integrity: sha256_done (took ")) << keys[2];
  EXPECT_TRUE(keys[2].ends_with(" ms)")) << keys[2];
}

TEST_F(IntegrityTest, SizeIsTracedInWholeMebibytes) {
  const fs::path binary = dir.write(names.target, "");
  fs::resize_file(binary, 3 * 1048576 + 1048575);
  dir.write("backend.manifest.json", manifest(kAbc));
  (void)verify_backend_integrity(app(), edition);
  EXPECT_EQ(trace.keys().at(1), "verify_backend_integrity: sha256_start size=3 MB");
}

TEST_F(IntegrityTest, EachFaultEndsInItsOwnText) {
  struct Case {
    const char* name;
    std::string manifest;  // empty: no manifest at all
    std::string expected;
  };
  const std::string computed = kAbc;
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  const std::string other = std::string(64, '0');
  auto invalid = [&](const std::string& expected) {
    return "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " + expected +
           "\n  Calculé : " + computed;
  };
  const Case cases[] = {
      {"no manifest", "",
       "[Integrity] backend.manifest.json introuvable.\n  Cherché dans :\n    " +
           (app() / "backend.manifest.json").string() + "\n    " +
           (app() / "resources" / "backend.manifest.json").string() + "\n  Réinstallez Veltara."},
      {"no sha256", R"({"version": "1"})", "[Integrity] Champ sha256 absent"},
      {"number", R"({"sha256": 5})", "[Integrity] Champ sha256 absent"},
      {"null", R"({"sha256": null})", "[Integrity] Champ sha256 absent"},
      {"not an object", "[\"" + computed + "\"]", "[Integrity] Champ sha256 absent"},
      {"upper case", manifest(upper), invalid(upper)},
      {"spaces", manifest(" " + computed + " "), invalid(" " + computed + " ")},
      {"other digest", manifest(other), invalid(other)},
      {"not UTF-8", "{\"sha256\": \"\xff\"}",
       "[Integrity] Lecture manifest : stream did not contain valid UTF-8"},
  };
  dir.write(names.target, "abc");
  for (const auto& c : cases) {
    fs::remove(app() / "backend.manifest.json");
    if (!c.manifest.empty()) dir.write("backend.manifest.json", c.manifest);
    auto result = verify_backend_integrity(app(), edition);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST_F(IntegrityTest, UnparsableOrUnreadableManifestsCarryTheUnderlyingText) {
  dir.write(names.target, "abc");
  dir.write("backend.manifest.json", "{\"sha256\": ");
  auto not_json = verify_backend_integrity(app(), edition);
  ASSERT_FALSE(not_json.ok());
  const std::string prefix = "[Integrity] Manifest JSON invalide : ";
  EXPECT_TRUE(not_json.error().starts_with(prefix)) << not_json.error();
  EXPECT_GT(not_json.error().size(), prefix.size());

  fs::remove(app() / "backend.manifest.json");
  fs::create_directories(app() / "backend.manifest.json");
  auto unreadable = verify_backend_integrity(app(), edition);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "[Integrity] Lecture manifest : Is a directory (os error 21)");
}

TEST_F(IntegrityTest, ManifestBesideTheShellWinsOverTheResourcesOne) {
  dir.write(names.target, "abc");
  dir.write("resources/backend.manifest.json", manifest(std::string(64, 'f')));
  EXPECT_FALSE(verify_backend_integrity(app(), edition).ok());  // the resources one is read
  dir.write("backend.manifest.json", manifest(kAbc));
  EXPECT_TRUE(verify_backend_integrity(app(), edition).ok());
}

TEST_F(IntegrityTest, VerifiesTheFirstOfBinariesTargetThenTargetThenPlain) {
  dir.write("backend.manifest.json", manifest(kAbc));
  dir.write(names.plain, "plain");
  EXPECT_FALSE(verify_backend_integrity(app(), edition).ok());
  dir.write(names.target, "abc");
  EXPECT_TRUE(verify_backend_integrity(app(), edition).ok());
  dir.write("binaries/" + names.target, "binaries");
  EXPECT_FALSE(verify_backend_integrity(app(), edition).ok());
  dir.write("binaries/" + names.target, "abc");
  dir.write(names.target, "changed");
  EXPECT_TRUE(verify_backend_integrity(app(), edition).ok());
}

TEST_F(IntegrityTest, NothingToVerifyIsASkipEvenWithABackendFolder) {
  dir.write("backend/" + names.target, "standalone");
  dir.write("backend.manifest.json", manifest(std::string(64, '0')));
  auto result = verify_backend_integrity(app(), edition);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, IntegrityCheck::skipped);
  EXPECT_EQ(
      testing::without_boot_echo(console.err_lines()),
      std::vector<std::string>{
          "[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server"});
  EXPECT_EQ(trace.keys(),
            std::vector<std::string>{"fastapi_thread: integrity_skipped_binary_not_found"});
}

TEST_F(IntegrityTest, AFolderIsNeverHashedAsTheBackend) {
  editions::EditionManifest empty_name;
  empty_name.backend_name = "";
  fs::create_directories(dir.path() / "binaries" / names.target);
  dir.write("backend.manifest.json", manifest(kAbc));
  for (const auto& e : {edition, empty_name}) {
    auto result = verify_backend_integrity(app(), e);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, IntegrityCheck::skipped);
  }
}

}  // namespace
}  // namespace veltara::backend
