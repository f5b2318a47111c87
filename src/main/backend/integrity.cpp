#include "main/backend/integrity.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/handle.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "main/backend/backend_files.hpp"
#include "main/runtime/boot_trace.hpp"
#include "platform/sha256.hpp"

namespace veltara::backend {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = 65536;
constexpr const char* kManifestName = "backend.manifest.json";

// A candidate is a regular file, links followed: a folder (an empty backend name makes the
// application folder itself a candidate) or a device is never the backend.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string to_hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size_t{size} * 2);
  for (unsigned i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

}  // namespace

Result<std::string> sha256_file_hex(const fs::path& path) {
  errno = 0;
  const Handle<std::FILE*, [](std::FILE* f) { std::fclose(f); }> file(files::open_file(path, "rb"));
  if (!file) return make_error("[Integrity] Ouverture binaire : " + files::last_error_text());
  // Unbuffered: each read goes straight from the system into our one buffer.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  platform::Sha256 sha;
  std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    errno = 0;
    const size_t n = std::fread(buffer.data(), 1, kChunk, file.get());
    const int read_errno = errno;
    sha.update(std::span(buffer.data(), n));
    if (n == kChunk) continue;
    if (std::ferror(file.get())) {
      if (read_errno == EINTR) {  // interrupted by a signal: go on where it stopped
        std::clearerr(file.get());
        continue;
      }
      errno = read_errno;
      return make_error("[Integrity] Lecture binaire : " + files::last_error_text());
    }
    break;  // end of file
  }
  const auto digest = sha.finish();
  if (!digest) return make_error("[Integrity] Lecture binaire : SHA-256 unavailable");
  return to_hex(digest->data(), static_cast<unsigned>(digest->size()));
}

Result<IntegrityCheck> verify_backend_integrity(const fs::path& app_dir,
                                                const editions::EditionManifest& edition) {
  const auto names = backend_file_names(edition);
  const fs::path candidates[] = {app_dir / "binaries" / names.target, app_dir / names.target,
                                 app_dir / names.plain};
  const fs::path* binary = nullptr;
  for (const auto& candidate : candidates) {
    if (present(candidate)) {
      binary = &candidate;
      break;
    }
  }
  if (binary == nullptr) {
    boot::trace("fastapi_thread: integrity_skipped_binary_not_found");
    console::err(
        "[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server");
    return IntegrityCheck::skipped;
  }
  boot::trace("fastapi_thread: integrity_check_start");

  const fs::path manifests[] = {app_dir / kManifestName, app_dir / "resources" / kManifestName};
  const fs::path* manifest = nullptr;
  std::error_code ec;
  for (const auto& candidate : manifests) {
    if (fs::exists(candidate, ec)) {
      manifest = &candidate;
      break;
    }
  }
  if (manifest == nullptr) {
    return make_error("[Integrity] backend.manifest.json introuvable.\n  Cherché dans :\n    " +
                      manifests[0].string() + "\n    " + manifests[1].string() +
                      "\n  Réinstallez Veltara.");
  }

  auto text = files::read_text(*manifest);
  if (!text) return make_error("[Integrity] Lecture manifest : " + text.error());
  auto json = parse_json_strict(*text);
  if (!json) return make_error("[Integrity] Manifest JSON invalide : " + json.error());
  if (!json->is_object() || !json->contains("sha256") || !json->at("sha256").is_string()) {
    return make_error("[Integrity] Champ sha256 absent");
  }
  const std::string expected = json->at("sha256").get<std::string>();

  const auto size = fs::file_size(*binary, ec);
  boot::trace("verify_backend_integrity: sha256_start size=" +
              std::to_string(ec ? 0 : size / 1048576) + " MB");
  const auto started = std::chrono::steady_clock::now();
  auto computed = sha256_file_hex(*binary);
  if (!computed) return failure(computed);
  boot::trace("verify_backend_integrity: sha256_done",
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count());

  if (expected != *computed) {
    return make_error("[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " +
                      expected + "\n  Calculé : " + *computed);
  }
  console::out("[Integrity] Backend vérifié : " + computed->substr(0, 16));
  return IntegrityCheck::verified;
}

}  // namespace veltara::backend
