/*
 * Holds the JSON text helpers to the library's own behaviour: append_json_string must write what
 * dump_compact writes for the same string, and parse_json_text must give the values and messages
 * that Json::parse gives. Most expectations are therefore computed by the library at run time
 * instead of being written into the tables. The exception is the duplicate key, whose message is
 * spelled out.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"

namespace palomir {
namespace {

// Strings written straight to text come out as the serialiser writes them.
TEST(JsonText, StringsAreEscapedAsTheSerialiserDoes) {
  // Collects the 32 bytes 0x00 to 0x1f by appending, since a string built from a plain literal
  // would end at the NUL.
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const std::string cases[] = {
      "",
      "plain.txt",
      "\"quoted\" and \\back\\slash\\",
      every_control,
      "del\x7f and / slash",
      "中文 ΣΑΣ 😀",
      "\xff\xfe lone bytes",
      "\xc0\xaf overlong",
      "\xed\xa0\x80 surrogate",
      "cut \xe4\xb8",
      "\xf4\x90\x80\x80 beyond U+10FFFF",
      std::string("nul\0inside", 10),
  };
  for (const std::string& text : cases) {
    std::string out = "[";
    append_json_string(out, text);
    EXPECT_EQ(out, "[" + dump_compact(Json(text))) << text;
  }
}

// Long strings take a quicker way through the parser; what it answers must not change.
TEST(JsonParse, LongStringsReadAsTheyAreWritten) {
  const std::string base64(200 * 1024, 'Q');
  const std::string other = std::string(100 * 1024, 'A') + "==";
  // The doubled backslash puts the six characters of a JSON escape into the text, so U+0001
  // appears only once the text is parsed.
  const std::string mark = "\\u0001palomir-lifted";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"values of keys, beside short ones", R"({"rootId":"/srv","dataBase64":")" + base64 + R"(","n":1,"other":")" + other + "\"}"},
      {"array elements and nested", "[\"" + base64 + "\",{\"a\":[\"" + other + "\"]},\"x\"]"},
      {"a long key", "{\"" + base64 + "\":\"" + other + "\"}"},
      {"a long key with space before its colon", "{\"" + base64 + "\" : 1}"},
      {"escapes and characters beyond ASCII", "[\"" + base64 + "\\n\",\"" + other + "é😀\",\"\\\"" + base64 + "\"]"},
      {"the stand-in's own text beside long strings", "[\"" + base64 + "\",\"" + mark + "\",\"" + other + "\"]"},
      {"a string that is the whole text", "\"" + base64 + "\""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_text(c.text);
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), Json::parse(c.text)) << c.what;
  }
}

TEST(JsonParse, LongStringsDoNotHideErrors) {
  const std::string base64(200 * 1024, 'Q');
  const struct {
    std::string text;
    // Empty means that Json::parse must fail too and its message is the expected one; the
    // duplicate key needs its text here because Json::parse accepts repeated keys.
    std::string error;
  } cases[] = {
      {"{\"a\":\"" + base64 + "\",\"a\":\"" + base64 + "\"}", "duplicate field `a`"},
      {"{\"a\":\"" + base64 + "\",}", ""},
      {"[\"" + base64 + "\"", ""},
      {"[\"" + base64, ""},
      {"[\"" + base64 + "\"] x", ""},
      {"[\"" + base64 + "\u0001\"]", ""},  // a raw control character
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_text(c.text);
    // Prints only the last ten characters; every text here is longer than 200 KiB, so the
    // subtraction cannot wrap.
    ASSERT_FALSE(parsed) << c.text.substr(c.text.size() - 10);
    if (c.error.empty()) {
      // The parser's own message, with the place it names in the whole text.
      try {
        const Json taken = Json::parse(c.text);
        ADD_FAILURE() << "the parser took it as " << taken.type_name();
      } catch (const Json::exception& e) {
        EXPECT_EQ(parsed.error(), e.what());
      }
    } else {
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace palomir
