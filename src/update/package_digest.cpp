/*
 * Computes 64-byte BLAKE2b digests of memory or of an open file, and keeps a mutex-guarded map
 * from path to digest. Both digest functions use no key and the same length, so equal content
 * gives equal digests whichever one is used.
 */
#include "update/package_digest.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/sys_error.hpp"
#include "update/sodium_ready.hpp"

namespace palomir {

// Large enough to keep system calls few, small enough for any thread's stack.
constexpr std::size_t kDigestReadChunk = 64 * 1024;

PackageDigest digest_bytes(std::string_view bytes) {
  sodium_ready();
  PackageDigest out{};
  ::crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
  return out;
}

Result<PackageDigest> digest_file(int fd) {
  sodium_ready();
  crypto_generichash_state state;
  ::crypto_generichash_init(&state, nullptr, 0, PackageDigest{}.size());
  std::vector<unsigned char> buf(kDigestReadChunk);
  for (off_t offset = 0;;) {
    // Reading at an explicit offset ignores the descriptor's own position and leaves it unchanged.
    // Short reads are fine, as offset advances by the bytes received.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{sys_error_text(errno)};
    }
    if (n == 0) break;
    ::crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  PackageDigest out{};
  ::crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

void VerifiedPackages::remember(const std::string& path, const PackageDigest& digest) {
  std::lock_guard lock(mutex_);
  digests_[path] = digest;
}

// Returns a copy, so the result stays valid after the lock is released. Paths match as exact text:
// "/a/b" and "/a/./b" are different entries.
std::optional<PackageDigest> VerifiedPackages::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = digests_.find(path);
  if (it == digests_.end()) return std::nullopt;
  return it->second;
}

VerifiedPackages& verified_update_packages() {
  // Built on first use; the language makes that initialisation happen once even when threads race.
  static VerifiedPackages packages;
  return packages;
}

}  // namespace palomir
