#include <gtest/gtest.h>

#include "base/json.hpp"

namespace palomir {
namespace {

// Strings written straight to text come out as the serialiser writes them.
TEST(JsonText, StringsAreEscapedAsTheSerialiserDoes) {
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

}  // namespace
}  // namespace palomir
