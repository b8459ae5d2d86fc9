/*
 * Seals a token into a marked Base64 string and opens it again with a secret key kept as a file in
 * the configuration folder. Sealing goes through load_or_create_key, which reads the key file or
 * has create_key make one, then encrypts under a fresh random nonce. Opening reverses this but
 * only reads the key. The key helpers report failure as an errno value through err; protect_token
 * turns it into text, while unprotect_token answers with an empty string.
 */
#include "state/token_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/file_io.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Reads an existing key; it must be ours and readable by nobody else.
std::optional<Key> read_key(const fs::path& file, int* err) {
  unique_fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    *err = errno;
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    *err = errno;
    return std::nullopt;
  }
  Key key;
  // The checks run on the opened descriptor, so they describe the very file that is read. Mode
  // 0640 & 077 leaves 040 and is refused; 0600 leaves 0 and passes.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(key.size()) ||
      ::read(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    *err = EACCES;
    return std::nullopt;
  }
  return key;
}

// Makes a key file appear whole: written to a private temporary, then linked
// into place, which fails if another process got there first.
std::optional<Key> create_key(const fs::path& file, int* err) {
  Key key;
  randombytes_buf(key.data(), key.size());
  fs::path temp = file;
  temp += std::string(kNewTokenKeyMarker) + std::to_string(::getpid());
  ::unlink(temp.c_str());
  {
    unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
      *err = errno ? errno : EIO;
      ::unlink(temp.c_str());
      return std::nullopt;
    }
  }
  // link never replaces an existing file, unlike rename, so a key another process has already put
  // in use survives. EEXIST then means that key must be read and used instead of ours.
  const int linked = ::link(temp.c_str(), file.c_str());
  // Saved at once because the unlink below may change errno.
  const int link_err = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (link_err == EEXIST) return read_key(file, err);
    *err = link_err;
    return std::nullopt;
  }
  return key;
}

std::optional<Key> load_or_create_key(const fs::path& config, int* err) {
  const fs::path file = config / kTokenKeyFileName;
  if (auto key = read_key(file, err)) return key;
  // Only a missing file leads to a new key. One that exists but is refused stays in place, since
  // replacing it would make values sealed with it unreadable.
  if (*err != ENOENT) return std::nullopt;
  if (const int e = make_directories(config)) {
    *err = e;
    return std::nullopt;
  }
  return create_key(file, err);
}

}  // namespace

Result<std::string> protect_token(const fs::path& config, std::string_view token) {
  if (sodium_init() < 0) return Error{sys_error_text(EIO)};
  int err = 0;
  const auto key = load_or_create_key(config, &err);
  if (!key) return Error{sys_error_text(err)};
  // Layout: nonce (24 bytes), authentication tag (16), then the encrypted token. A 10-byte token
  // gives 50 bytes, which become 68 Base64 characters.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    token.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                        sealed.data(), key->data());
  std::string b64(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);  // the terminating NUL
  return std::string(kProtectedTokenMarker) + b64;
}

std::string unprotect_token(const fs::path& config, std::string_view stored) {
  if (!stored.starts_with(kProtectedTokenMarker)) return std::string(stored);
  if (sodium_init() < 0) return {};
  const std::string_view b64 = stored.substr(kProtectedTokenMarker.size());
  std::vector<unsigned char> sealed(b64.size());
  std::size_t len = 0;
  // With no end pointer, text left over after the Base64 is an error too. The length check keeps
  // the subtractions below from wrapping around; exactly nonce plus tag is an empty token.
  if (sodium_base642bin(sealed.data(), sealed.size(), b64.data(), b64.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return {};
  int err = 0;
  // Not load_or_create_key: a newly made key could not open an old value.
  const auto key = read_key(config / kTokenKeyFileName, &err);
  if (!key) return {};
  std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES,
                                 len - crypto_secretbox_NONCEBYTES, sealed.data(),
                                 key->data()) != 0)
    return {};
  return plain;
}

}  // namespace palomir
