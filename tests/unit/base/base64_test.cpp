#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "files/base64_files.hpp"

namespace palomir {
namespace {

TEST(Base64, EncodesWithPadding) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\x00\xff\xfe", 3), "AP/+"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, DecodingIsStrict) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", std::nullopt},     // padding left out
      {"aGVsbG8==", std::nullopt},   // one "=" too many
      {"aGVsbA==", "hell"},
      {"aGVsbB==", std::nullopt},    // unused bits of the last symbol set
      {"aGVsbG9=", std::nullopt},    // the same with one "="
      {"aGVs bG8=", std::nullopt},   // inner blank
      {"aGVs\nbG8=", std::nullopt},  // inner line break
      {" aGVsbG8=", std::nullopt},   // the codec itself trims nothing
      {"aG=sbG8=", std::nullopt},    // "=" before the end
      {"====", std::nullopt},
      {"A===", std::nullopt},
      {"aGVsbG8-", std::nullopt},    // URL-safe alphabet
      {"aGVsbG8gd29y*GQ=", std::nullopt},  // a bad symbol in a later group
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

// Texts of several pieces: the bytes handed over join to what base64_decode gives, and a
// fault anywhere, padding closing a piece before the last among them, ends the decoding.
TEST(Base64, DecodesInPiecesAsStrictlyAsWhole) {
  std::string bytes(kBase64PieceSymbols / 4 * 3 * 2 + 1, '\0');  // two pieces and a padded third
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 256);
  const std::string valid = base64_encode(bytes);
  const std::string short_first = base64_encode(bytes.substr(0, kBase64PieceSymbols / 4 * 3 - 1)) +
                                  valid.substr(kBase64PieceSymbols);  // "=" ends the first piece
  const struct {
    const char* what;
    std::string text;
    int take_error;
    bool invalid;
    std::size_t taken;  // pieces handed over
  } cases[] = {
      {"whole", valid, 0, false, 3},
      {"empty", "", 0, false, 0},
      {"a bad symbol in the second piece", std::string(valid).replace(kBase64PieceSymbols + 5, 1, "*"), 0, true, 1},
      {"padding closing the first piece", short_first, 0, true, 0},
      {"a length that is not a multiple of 4", valid + "A", 0, true, 0},
      {"the taker failing", valid, 28, false, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    std::size_t taken = 0;
    const Base64PiecesResult r = base64_decode_pieces(c.text, [&](std::string_view piece) {
      joined += piece;
      ++taken;
      return c.take_error;
    });
    EXPECT_EQ(r.invalid, c.invalid) << c.what;
    EXPECT_EQ(r.take_error, c.take_error) << c.what;
    EXPECT_EQ(taken, c.taken) << c.what;
    if (!c.invalid && !c.take_error) {
      EXPECT_EQ(joined, c.text.empty() ? "" : bytes) << c.what;
    }
    EXPECT_EQ(base64_decode(c.text).has_value(), !c.invalid) << c.what;
  }
}

TEST(Base64, DataUrlPayloadKeepsWhatFollowsTheFirstComma) {
  const struct {
    const char *text, *payload;
  } cases[] = {
      {"data:image/png;base64,iVBO", "iVBO"},
      {"aGVsbG8=", "aGVsbG8="},
      {"  aGVsbG8=\r\n", "aGVsbG8="},
      {"data:text/plain;base64,\n aGk= \t", "aGk="},
      {"data:,", ""},
      {"a,b,c", "b,c"},
      {"\u3000aGk=\u00a0", "aGk="},  // Unicode white space
  };
  for (const auto& c : cases) EXPECT_EQ(data_url_payload(c.text), c.payload) << c.text;
}

}  // namespace
}  // namespace palomir
