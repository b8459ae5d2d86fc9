/*
 * Checks package signatures against key files and signature files in two ways: with texts built by
 * the fixture, where each case spoils one thing, and with files made by the minisign command line
 * tool. Both tests go through one helper, which writes the package bytes to a file and hands over
 * its open descriptor. Keys and signature files are passed as Base64 of their whole text, so the
 * Base64 lines inside them are encoded twice.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "base/unique_fd.hpp"
#include "signing_fixture.hpp"
#include "support/temp_dir.hpp"
#include "update/minisign.hpp"
#include "update/package_signature.hpp"

namespace palomir {
namespace {

using test::base64;
using test::TempDir;
using test::TestKey;

// Each call writes its bytes to package.deb in the same folder again, so one folder serves all
// cases. The descriptor is closed on return, after the result has been made.
Result<PackageDigest> check(const TempDir& dir, std::string_view pubkey, std::string_view signature,
                            std::string_view package) {
  const auto path = dir.write("package.deb", package);
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return check_package_signature(pubkey, signature, fd.get());
}

// Standard Base64 text has a length that is a multiple of four; without its last character it no
// longer has.
std::string cut_last_char(std::string s) {
  s.pop_back();
  return s;
}

// Changes a single bit and keeps the length. The text must not be empty.
std::string flip_last_byte(std::string s) {
  s.back() ^= 0x01;
  return s;
}

TEST(PackageSignature, AcceptsOnlyTheConfiguredKeysSignatureOverTheSameBytes) {
  const TempDir dir;
  const TestKey key = TestKey::generate();
  const TestKey other = TestKey::generate();
  TestKey same_id_other_key = TestKey::generate();
  // With the id copied, a comparison of key ids cannot tell the two keys apart, so only the
  // signature check itself can refuse this one.
  same_id_other_key.key_id = key.key_id;
  const std::string package = "!<arch>\ndebian-binary   package bytes \x01\x02\xff";
  const std::string pubkey = base64(key.public_key_file());

  // Signature file text with its trusted comment line replaced.
  const auto edit_comment = [&](std::string file) {
    // "untrusted comment: " contains "trusted comment: " from its third character on, so the
    // search starts at 5 to pass the first line. 17 is the length of the searched text, which puts
    // the X in front of the comment's own words. The global signature covers those words and no
    // longer fits.
    const std::size_t at = file.find("trusted comment: ", 5) + 17;
    file.replace(at, 9, "timestamp");
    file.insert(at, "X");
    return file;
  };
  // Decodes the second line, overwrites the two bytes of the algorithm tag and encodes it again.
  // Key id and signature stay as they were, so the tag alone is the reason for the refusal.
  const auto with_tag = [&](std::string_view tag) {
    std::string file = key.sign(package);
    const std::size_t line = file.find('\n') + 1;
    const std::size_t end = file.find('\n', line);
    auto bytes = decode_base64(std::string_view(file).substr(line, end - line)).take();
    bytes.replace(0, 2, tag);
    return file.replace(line, end - line, base64(bytes));
  };

  struct Case {
    const char* what;
    std::string pubkey;
    std::string signature;
    std::string package;
    std::string error_prefix;  // empty: verified
  };
  // The prefixes tell apart where a check stops: at decoding the outer Base64, at the form of the
  // file, or at the signature. "Another key" is stopped by its different key id, while the same id
  // under a different key gets as far as the signature. In the secret key case the line holds 104
  // bytes, where a public key line holds 2 + 8 + 32 = 42.
  const std::vector<Case> cases = {
      {"prehashed", pubkey, base64(key.sign(package)), package, ""},
      {"legacy", pubkey, base64(key.sign(package, false)), package, ""},
      {"empty package", pubkey, base64(key.sign("")), "", ""},
      {"white space around key and signature, CRLF and blank lines in the key file",
       " \n" + base64("untrusted comment: k\r\n  " + key.public_key_line() + "\r\n\r\n") + "\n ",
       "\t" + base64(key.sign(package)) + "\n", package, ""},
      {"flipped byte, prehashed", pubkey, base64(key.sign(package)), flip_last_byte(package), "签名校验失败：the signature does not match"},
      {"flipped byte, legacy", pubkey, base64(key.sign(package, false)), flip_last_byte(package), "签名校验失败：the signature does not match"},
      {"another key", pubkey, base64(other.sign(package)), package, "签名校验失败：the signature was made with key"},
      {"another key under the same key id", pubkey, base64(same_id_other_key.sign(package)), package, "签名校验失败：the signature does not match"},
      {"edited trusted comment", pubkey, base64(edit_comment(key.sign(package))), package, "签名校验失败：the global signature"},
      {"empty signature", pubkey, "", package, "签名格式错误："},
      {"blank signature", pubkey, "  \n", package, "签名格式错误："},
      {"signature of three lines", pubkey, base64("untrusted comment: a\nRWQ=\ntrusted comment: b\n"), package, "签名格式错误："},
      {"signature text not minisign", pubkey, base64("hello world"), package, "签名格式错误："},
      {"unknown signature algorithm", pubkey, base64(with_tag("XX")), package, "签名格式错误："},
      {"signature not Base64", pubkey, "@@not base64@@", package, "签名 base64 解码失败："},
      {"signature Base64 cut short", pubkey, cut_last_char(base64(key.sign(package))), package, "签名 base64 解码失败："},
      {"key not Base64", "%%%", base64(key.sign(package)), package, "公钥解码失败："},
      {"key file without a key line", base64("untrusted comment: only\n"), base64(key.sign(package)), package, "公钥无效："},
      {"key line of a secret key size", base64("c\n" + base64(std::string(104, 'E'))), base64(key.sign(package)), package, "公钥无效："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = check(dir, c.pubkey, c.signature, c.package);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    }
  }
}

// Debian's own minisign tool makes the key and both signature forms.
TEST(PackageSignature, VerifiesSignaturesMadeByTheMinisignTool) {
  const TempDir dir;
  const auto package = dir.write("palomir_1.2.0_amd64.deb", std::string(200000, 'p') + "end");
  const auto pub = dir / "key.pub";
  const auto sec = dir / "key.sec";
  const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  // With -W the secret key gets no password, so the tool does not stop to ask for one. The
  // minisign program has to be on PATH.
  ASSERT_EQ(std::system(("minisign -G -W -f -p " + q(pub) + " -s " + q(sec) + " >/dev/null").c_str()), 0);
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto sig = dir / (legacy ? "legacy.minisig" : "prehashed.minisig");
    ASSERT_EQ(std::system(("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(sec) + " -x " +
                           q(sig) + " -m " + q(package) + " -t 'release 1.2.0' >/dev/null")
                              .c_str()),
              0);
    const std::string signature = base64(test::read_file(sig));
    const std::string pubkey = base64(test::read_file(pub));
    const auto parsed = parse_minisign_signature(test::read_file(sig));
    ASSERT_TRUE(parsed) << parsed.error();
    // Confirms that the tool really made the form this round is about; otherwise both rounds could
    // test the same one.
    EXPECT_EQ(parsed.value().prehashed, !legacy);
    EXPECT_EQ(parsed.value().trusted_comment, "release 1.2.0");

    const std::string bytes = test::read_file(package);
    EXPECT_TRUE(check(dir, pubkey, signature, bytes));
    // The signature file is the one just accepted, so the changed last byte is the only cause of
    // the failure.
    const auto flipped = check(dir, pubkey, signature, flip_last_byte(bytes));
    ASSERT_FALSE(flipped);
    EXPECT_TRUE(flipped.error().starts_with("签名校验失败：")) << flipped.error();
  }
}

}  // namespace
}  // namespace palomir
