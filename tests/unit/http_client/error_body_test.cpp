/*
 * Collects refusal bodies in an ErrorBody of limited size, piece by piece, and checks the reason
 * drawn from the bytes kept. The same result is required for every way of cutting the body up.
 */
#include "http_client/error_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace palomir {
namespace {

// Each body is also fed in pieces of 1, 2, ... `cycle` bytes, then again.
constexpr std::size_t kCycles[] = {1, 2, 7, 1000};
constexpr std::size_t kCap = 16;

TEST(ErrorBody, ReasonOfARefusal) {
  struct Case {
    const char* what;
    std::string body;
    std::string reason;
    bool capped;
  };
  // The cut JSON message keeps 16 bytes, 12 up to the opening quote of the text and 4 of the text.
  // That no longer parses, so the kept bytes themselves are the reason.
  const std::vector<Case> cases = {
      {"an empty body", "", "", false},
      {"plain text is trimmed", "  busy \r\n", "busy", false},
      {"a JSON message", R"({"message":"no"})", "no", false},
      {"a blank JSON message gives the body", R"({"message":" "})", R"({"message":" "})", false},
      {"a message that is no text gives the body", R"({"message":1})", R"({"message":1})", false},
      {"JSON without a message", R"({"m":"x"})", R"({"m":"x"})", false},
      {"exactly the cap", std::string(kCap, 'x'), std::string(kCap, 'x'), false},
      {"past the cap only its start is kept", std::string(kCap, 'x') + "tail", std::string(kCap, 'x'), true},
      {"a message cut by the cap is text", R"({"message":"a long one"})", R"({"message":"a lo)", true},
      {"bytes that are not UTF-8 are replaced", "bad \xff", "bad \xef\xbf\xbd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t cycle : kCycles) {
      SCOPED_TRACE("pieces of up to " + std::to_string(cycle) + " bytes");
      ErrorBody body(kCap);
      // In the loop append stands left of &&, so it still runs after an earlier piece was refused.
      // Position and piece size use the same n, so no byte is skipped or repeated.
      bool kept_all = true;
      for (std::size_t pos = 0, n = 0; pos < c.body.size(); pos += 1 + n++ % cycle)
        kept_all = body.append(std::string_view(c.body).substr(pos, 1 + n % cycle)) && kept_all;
      EXPECT_EQ(error_reason(body.bytes()), c.reason);
      EXPECT_EQ(body.capped(), c.capped);
      EXPECT_EQ(kept_all, !c.capped);
    }
  }
}

}  // namespace
}  // namespace palomir
