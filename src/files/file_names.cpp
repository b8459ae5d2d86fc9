/*
 * Cuts names down to what one folder entry can hold and claims free names in a folder without
 * replacing anything. Characters are stripped and counted as code points, while the final fit is
 * in bytes, and fit_parts does that cutting for plain, hashed and numbered names alike. Claiming
 * rests on take_first_free_variant, which hands the candidates of name_variant to a callback that
 * creates or renames. The kernel refuses a taken name in that same call, so two writers racing for
 * one name cannot both get it. Claiming strips nothing: a name from outside goes through
 * sanitize_file_name first.
 */
#include "files/file_names.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <ctime>
#include <functional>

#include "base/sys_error.hpp"
#include "base/utf8.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// Bytes of the hash that a cut name carries: 64 bits keep two names apart by chance
// as long as anyone saves files.
constexpr std::size_t kNameDigestBytes = 8;

bool forbidden(char32_t cp) {
  switch (cp) {
    case U'"': case U'*': case U'/': case U':': case U'<':
    case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      // Control characters: those below the space, then DEL and the range 0x80 to 0x9F.
      return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  }
}

struct StemAndExtension {
  std::string stem;
  std::string extension;  // empty: none
};

StemAndExtension split_extension(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  // A dot at the very front marks a hidden file, not an extension: ".bashrc" is all stem, while
  // "a.tar.gz" splits into "a.tar" and "gz".
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

StemAndExtension split_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.ends_with("/..")) return {"upload", ""};
  return split_extension(name);
}

// The longest start of `text` of at most `max_bytes` that ends between two characters.
std::string_view cut_at_char(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[n] is the first byte to be dropped, and exists because the text is longer than max_bytes.
  // While it continues a character, the cut moves back: two 3-byte characters cut at 4 end at 3.
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// stem + suffix + "." + extension within `budget` bytes: the stem is cut; when
// the extension leaves it no room, the name is cut as a whole before the
// suffix, which always stays, so that numbered variants stay apart.
std::string fit_parts(const StemAndExtension& parts, std::string_view suffix, std::size_t budget) {
  const std::string dotted = parts.extension.empty() ? "" : "." + parts.extension;
  const std::size_t tail = suffix.size() + dotted.size();
  if (parts.stem.size() + tail <= budget) return parts.stem + std::string(suffix) + dotted;
  if (tail < budget) {
    // With 300 letters, ".txt" and " (1)" in 255 bytes, the tail takes 8 and the stem keeps 247.
    // The cut can come out empty when the first character is wider than the room left; then the
    // name is cut as a whole.
    const std::string_view stem = cut_at_char(parts.stem, budget - tail);
    if (!stem.empty()) return std::string(stem) + std::string(suffix) + dotted;
  }
  const std::string whole = parts.stem + dotted;
  return std::string(cut_at_char(whole, budget > suffix.size() ? budget - suffix.size() : 0)) + std::string(suffix);
}

// "~" and 16 hex digits of BLAKE2b of `name`: the same for the same name in every
// run, and too costly to match on purpose with a second name from a peer.
std::string name_digest_tag(std::string_view name) {
  // libsodium makes no digest shorter than this, 16 bytes, so the loop below takes just the first
  // 8, two digits for each.
  unsigned char digest[crypto_generichash_BYTES_MIN];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                     nullptr, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "~";
  for (std::size_t i = 0; i < kNameDigestBytes; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0xF];
  }
  return tag;
}

}  // namespace

std::uint64_t unix_seconds_now() {
  const std::time_t t = std::time(nullptr);
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

// The test needs decoded characters: the bytes 0x80 to 0x9F also occur inside longer UTF-8
// characters, which a test byte by byte would tear apart.
std::string strip_forbidden_name_chars(std::string_view name) {
  std::string out;
  for (char32_t cp : utf8::decode(name))
    if (!forbidden(cp)) utf8::append(out, cp);
  return out;
}

std::string take_chars(std::string_view text, std::size_t n) {
  const auto cps = utf8::decode(text);
  if (cps.size() <= n) return std::string(text);
  return utf8::encode({cps.begin(), cps.begin() + static_cast<std::ptrdiff_t>(n)});
}

std::string sanitize_file_name(std::string_view name) {
  // Stripping goes before trimming, since a removed character can leave a blank at either end.
  std::string s = utf8::trim(strip_forbidden_name_chars(name));
  const std::size_t first = s.find_first_not_of('.');
  if (first == std::string::npos) return "phone-upload-" + std::to_string(unix_seconds_now()) + ".bin";
  // Without separators and outer dots the name can neither climb nor hide: "../../etc/x" has
  // become "....etcx" and ends as "etcx".
  s = s.substr(first, s.find_last_not_of('.') - first + 1);
  return take_chars(s, kMaxFileNameChars);
}

std::string fit_file_name(std::string_view name, std::size_t reserved) {
  // The comparison keeps the unsigned subtraction from wrapping round to a huge budget when
  // `reserved` exceeds the limit.
  const std::size_t budget = kMaxFileNameBytes > reserved ? kMaxFileNameBytes - reserved : 0;
  if (name.size() <= budget) return std::string(name);
  return fit_parts(split_extension(name), "", budget);
}

std::string fit_file_name_distinct(std::string_view name, std::size_t reserved) {
  const std::size_t budget = kMaxFileNameBytes > reserved ? kMaxFileNameBytes - reserved : 0;
  if (name.size() <= budget) return std::string(name);
  // The tag is made from the whole name, before any cut. It takes 17 bytes, so 300 letters and
  // ".txt" keep 234 letters in 255 bytes.
  return fit_parts(split_extension(name), name_digest_tag(name), budget);
}

std::string name_variant(std::string_view name, int n) {
  if (n == 0) return fit_file_name(name);
  // The suffix goes before the last extension, so that the file type survives: "a.tar.gz" with n =
  // 1 becomes "a.tar (1).gz".
  const std::string suffix = n <= kMaxNumberedVariant ? " (" + std::to_string(n) + ")"
                                                      : "-" + std::to_string(unix_seconds_now());
  return fit_parts(split_name(name), suffix, kMaxFileNameBytes);
}

bool name_taken_at(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The name is free only at the moment of the look; nothing holds it for the caller, unlike the
// functions below that take it.
std::string unique_name_at(int dir, std::string_view name) {
  for (int n = 0; n <= kMaxNumberedVariant; ++n) {
    std::string candidate = name_variant(name, n);
    if (!name_taken_at(dir, candidate)) return candidate;
  }
  return name_variant(name, kMaxNumberedVariant + 1);
}

Result<std::string> take_first_free_variant(std::string_view name, const std::function<int(const std::string&)>& take) {
  // The bound takes in the time-stamped candidate, so `take` runs at most 1001 times; if that one
  // is taken too, the answer is the EEXIST text.
  for (int n = 0; n <= kMaxNumberedVariant + 1; ++n) {
    std::string candidate = name_variant(name, n);
    const int err = take(candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) return Error{sys_error_text(err)};
  }
  return Error{sys_error_text(EEXIST)};
}

Result<CreatedName> create_unique_file_at(int dir, std::string_view name, int flags, mode_t mode) {
  unique_fd fd;
  // `fd` lives outside the callback: a failed try leaves it empty, and the successful one ends the
  // loop, so it holds the file of the name returned.
  auto created = take_first_free_variant(name, [&](const std::string& candidate) {
    fd.reset(::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, mode));
    return fd ? 0 : errno;
  });
  if (!created) return std::move(created).take_error();
  return CreatedName{std::move(created).take(), std::move(fd)};
}

int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the flag or the call is not supported. Any other, EEXIST among
  // them, is a real answer and goes back to the caller. In the fallback the link must come before
  // the unlink, so that the file always has a name.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing name too.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  ::unlinkat(from_dir, from, 0);
  return 0;
}

Result<std::string> rename_to_unique_at(int from_dir, const std::string& from, int to_dir, std::string_view name) {
  return take_first_free_variant(name, [&](const std::string& candidate) {
    return rename_no_replace_at(from_dir, from.c_str(), to_dir, candidate.c_str());
  });
}

namespace {

// The folder `dir` held for the calls on names inside it.
Result<unique_fd> open_folder(const fs::path& dir) {
  unique_fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error{sys_error_text(errno)};
  return fd;
}

}  // namespace

Result<fs::path> rename_to_unique(const fs::path& from, const fs::path& dir, std::string_view name) {
  // The folder is opened once, so all candidates are tried in the same folder even if `dir` is
  // renamed meanwhile.
  TRY_ASSIGN(const unique_fd folder, open_folder(dir));
  TRY_ASSIGN(const std::string renamed, rename_to_unique_at(AT_FDCWD, from.string(), folder.get(), name));
  return dir / renamed;
}

}  // namespace palomir
