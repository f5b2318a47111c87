// Integrity hashing throughput: the backend check's hasher against a bare OpenSSL EVP loop with a
// 64 KiB buffer, and against the system's sha256sum, on the same 1 GiB file (created in the
// temporary folder, removed afterwards). The file is read once beforehand so that every contender
// hashes from the page cache; each round runs the three one after the other and the best round
// of each counts.
//
//   veltara-bench-integrity [size-in-MiB=1024] [rounds=3]

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_row.hpp"
#include "main/backend/integrity.hpp"

// Passed to posix_spawnp below so that the child runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Lowercase, two digits per byte, so 0x0a becomes "0a" and a 32-byte SHA-256 digest gives 64
// characters. The result is compared as text with the backend's digest, so case and padding
// matter.
std::string hex(const unsigned char* bytes, unsigned size) {
  std::string out;
  // Two hex digits plus the terminating NUL that snprintf writes.
  char pair[3];
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

// Serves both as the timed baseline and, through its return value in run(), as the reference
// digest. An unopenable file yields a message in place of the digest.
std::string bare_evp(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open failed";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal can interrupt read before any data arrives; the same read is then repeated, since
    // no bytes were consumed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  return hex(digest, size);
}

// Reports only whether the tool succeeded: its printed digest goes to /dev/null and is not
// compared. The measured time includes starting the process and waiting for its exit, not just
// hashing.
std::string sha256sum(const std::filesystem::path& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // argv needs mutable char pointers, so the path is copied into a string that outlives the spawn
  // call.
  std::string file = path.string();
  char* argv[] = {const_cast<char*>("sha256sum"), file.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "not started";
  int status = 0;
  // Retries when a signal interrupts the wait, so that status is filled in before it is inspected
  // below.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "failed";
}

double seconds(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Removes the file when it goes out of scope.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  ~RemovedAtEnd() {
    // The error_code overload reports failure without throwing, which matters in a destructor that
    // may run during unwinding. A file that was never created is not an error.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

// Writes `mib` MiB of random bytes, each MiB different from the others.
bool write_file(const std::filesystem::path& path, long mib) {
  std::vector<unsigned char> block(1 << 20);
  // The fixed seed makes runs of the same size hash the same content.
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < block.size(); i += 8) {
    const uint64_t v = rng();
    std::copy_n(reinterpret_cast<const unsigned char*>(&v), 8, block.data() + i);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  for (long i = 0; i < mib; ++i) {
    // The block number's low 16 bits go into the first two bytes, so block 258 starts with 2, 1.
    // The blocks stay distinct up to 65536 MiB.
    block[0] = static_cast<unsigned char>(i);
    block[1] = static_cast<unsigned char>(i >> 8);
    std::fwrite(block.data(), 1, block.size(), f);
  }
  std::fclose(f);
  return true;
}

// Lowest time in seconds per contender. The large starting values lose to any real measurement in
// the first std::min.
struct Best {
  double hasher = 1e9;
  double evp = 1e9;
  double sum = 1e9;
};

// Hashes the file `rounds` times each way; nothing when a digest differs from `reference`.
std::optional<Best> race(const std::filesystem::path& path, const std::string& reference,
                         int rounds) {
  Best best;
  for (int round = 1; round <= rounds; ++round) {
    std::string ours;
    const double a = seconds([&] { ours = veltara::backend::sha256_file_hex(path).value(); });
    // The digest is dropped because the reference came from this same function; only the time is
    // of interest.
    const double b = seconds([&] { (void)bare_evp(path); });
    std::string sum;
    const double c = seconds([&] { sum = sha256sum(path); });
    if (ours != reference || sum != "ok") {
      std::fprintf(stderr, "digest mismatch or sha256sum failure\n");
      return std::nullopt;
    }
    std::printf("round %d: hasher %.3f s, bare EVP %.3f s, sha256sum %.3f s\n", round, a, b, c);
    best.hasher = std::min(best.hasher, a);
    best.evp = std::min(best.evp, b);
    best.sum = std::min(best.sum, c);
  }
  return best;
}

int run(long mib, int rounds) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("veltara-bench-" + std::to_string(::getpid()) + ".bin");
  // Declared before the file is written, so a partly written file is also removed on an early
  // return or an exception.
  const RemovedAtEnd remove(path);
  if (!write_file(path, mib)) return 1;
  const std::string reference = bare_evp(path);  // also brings the file into the page cache
  const auto best = race(path, reference, rounds);
  if (!best) return 1;

  // 1024 MiB gives 1.0, so a best time of 0.5 s prints as 2.00 GiB/s.
  const double gib = static_cast<double>(mib) / 1024.0;
  std::printf("file: %ld MiB, digest %s\n", mib, reference.c_str());
  std::printf(
      "best: hasher %.3f s (%.2f GiB/s), bare EVP %.3f s (%.2f GiB/s), sha256sum %.3f s "
      "(%.2f GiB/s)\n",
      best->hasher, gib / best->hasher, best->evp, gib / best->evp, best->sum, gib / best->sum);
  std::printf("throughput ratio hasher / bare EVP: %.3f (target >= 0.95)\n",
              best->evp / best->hasher);
  std::printf("throughput ratio hasher / sha256sum: %.3f\n", best->sum / best->hasher);
  // Both contenders hash the same bytes, so the throughput ratio is the inverse ratio of times:
  // 0.50 s for bare EVP against 0.52 s for the hasher gives about 0.96, which meets the target.
  // The ratio affects only the reported row; the exit code stays 0 either way.
  const double ratio = best->evp / best->hasher;
  bench::row("integrity: SHA-256 of the backend (" + std::to_string(mib) + " MiB)",
             bench::format("%.2f GiB/s", gib / best->hasher),
             bench::format("%.2f GiB/s bare OpenSSL EVP", gib / best->evp), ratio, ">= 0.95x",
             bench::verdict(ratio >= 0.95));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // Catching here guarantees that the stack unwinds, so the temporary file is removed even when
  // something in run() throws.
  try {
    return run(mib, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltara-bench-integrity: %s\n", e.what());
    return 1;
  }
}
