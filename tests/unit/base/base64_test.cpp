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
