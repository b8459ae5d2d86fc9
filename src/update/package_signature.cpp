/*
 * Decodes the configured key and the signature, then reads the package through its descriptor and
 * verifies it in memory. Key and signature are parsed before the package is read, so a malformed
 * one costs no file reading. Each stage returns at its first failure with a prefix of its own. The
 * digest is taken from the very buffer that was verified, so a change to the file in between
 * cannot make the two differ.
 */
#include "update/package_signature.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "update/minisign.hpp"

namespace palomir {
namespace {

constexpr std::string_view kKeyNotBase64 = "公钥解码失败：";
constexpr std::string_view kKeyInvalid = "公钥无效：";
constexpr std::string_view kSignatureNotBase64 = "签名 base64 解码失败：";
constexpr std::string_view kSignatureMalformed = "签名格式错误：";
constexpr std::string_view kPackageUnreadable = "读取更新包失败：";
constexpr std::string_view kVerificationFailed = "签名校验失败：";

Error prefixed(std::string_view prefix, const std::string& cause) {
  return Error{std::string(prefix) + cause};
}

// The key line of a public-key file: its last line that is not blank.
std::string last_filled_line(std::string_view text) {
  // For "comment\nKEY\n" the pieces are "comment", "KEY" and "", so "KEY" stays. A last line
  // without a newline counts too, and a text of blank lines gives the empty string, which is left
  // to the key parser.
  std::string last;
  while (true) {
    const std::size_t nl = text.find('\n');
    std::string line = utf8::trim(text.substr(0, nl));
    if (!line.empty()) last = std::move(line);
    if (nl == std::string_view::npos) return last;
    text.remove_prefix(nl + 1);
  }
}

// pread takes its own offset, so the whole file is read even when the descriptor stands at the end
// after a download, and its position is left as it was.
Result<std::string> read_from_start(int fd) {
  std::string out;
  char buf[64 * 1024];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      // Interrupted before anything was read: the same offset is tried again.
      if (errno == EINTR) continue;
      return Error{sys_error_text(errno)};
    }
    // Zero bytes mean end of file. A short read is not the end; it only moves the offset on by
    // what arrived.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
}

}  // namespace

Result<PackageDigest> check_package_signature(std::string_view configured_pubkey,
                                              std::string_view signature, int package_fd) {
  auto key_file = decode_base64(utf8::trim(configured_pubkey));
  if (!key_file) return prefixed(kKeyNotBase64, key_file.error());
  auto key = parse_minisign_public_key(last_filled_line(utf8::lossy(key_file.value())));
  if (!key) return prefixed(kKeyInvalid, key.error());

  auto sig_file = decode_base64(utf8::trim(signature));
  if (!sig_file) return prefixed(kSignatureNotBase64, sig_file.error());
  auto sig = parse_minisign_signature(utf8::lossy(sig_file.value()));
  if (!sig) return prefixed(kSignatureMalformed, sig.error());

  auto package = read_from_start(package_fd);
  if (!package) return prefixed(kPackageUnreadable, package.error());
  if (auto verified = verify_minisign(key.value(), sig.value(), package.value()); !verified)
    return prefixed(kVerificationFailed, verified.error());
  return digest_bytes(package.value());
}

}  // namespace palomir
