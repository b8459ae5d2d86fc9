/*
 * Runs one of eight small checks on an input. Depending on the check, a parser's answer is held
 * against a rule, against a second reading of the same bytes in pieces, or against the standard
 * library. The first byte selects the check and the remaining bytes go to it as a view into the
 * caller's buffer. No state is kept between runs, and a broken rule aborts through check.
 */
#include "parsers_fuzz_harness.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "http_client/content_range.hpp"
#include "http_client/error_body.hpp"
#include "lan/byte_range.hpp"
#include "lan/lan_request_head.hpp"
#include "lan/lan_server.hpp"
#include "lan/multipart_boundary.hpp"
#include "lan/upload_content_range.hpp"
#include "support/head_in_pieces.hpp"

namespace palomir::fuzz {
namespace {

// Error bodies are capped this small so that inputs reach the cap.
constexpr std::size_t kFuzzErrorBodyCap = 64;

void check(bool holds, const char* what, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "parsers fuzz: %s\n--- input ---\n%.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// A file size from the input's first eight bytes (big-endian), taken off the
// input, so that ranges meet empty, small and huge files.
std::uint64_t file_size_of(std::string_view& input) {
  std::uint64_t size = 0;
  // Fewer than eight bytes give a smaller number: the bytes 01 02 alone give 1 * 256 + 2 = 258 and
  // leave the input empty, and an empty input gives 0.
  for (int i = 0; i < 8 && !input.empty(); ++i) {
    size = size << 8 | static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
  }
  return size;
}

void request_head(std::string_view input) {
  // The whole bytes at the end of the stream and the streaming reader in
  // uneven pieces must agree.
  const LanHeadParse whole = parse_lan_request_head(input, true);
  check(whole.state != LanHeadParse::State::NeedMore, "need more at the end of the stream", input);
  if (whole.state == LanHeadParse::State::Complete)
    check(whole.consumed <= input.size(), "consumed more than it got", input);
  for (const std::size_t cycle : test::kPieceCycles) {
    const auto read = test::read_head_in_pieces(input, cycle);
    check(read.ok() == (whole.state == LanHeadParse::State::Complete), "pieces end otherwise", input);
    if (!read) {
      check(read.error() == whole.error, "pieces fail with another text", input);
      continue;
    }
    check(read.value().target == whole.head.target && read.value().content_length == whole.head.content_length &&
              read.value().range == whole.head.range,
          "pieces read another head", input);
  }
}

void byte_range(std::string_view input) {
  const std::uint64_t size = file_size_of(input);
  const auto range = parse_byte_range(input, size);
  // Both ends are inclusive, so the last valid end is size - 1; for a size of 0 no end can pass,
  // and any range answered aborts.
  if (range) check(range->start <= range->end && range->end < size, "range outside the file", input);
}

void multipart(std::string_view input) {
  const auto boundary = multipart_boundary(std::string(input));
  if (boundary) check(!boundary->empty(), "empty boundary", input);
}

// The answer is not compared with anything: this only finds inputs on which the parser crashes or
// hangs.
void upload_content_range(std::string_view input) { (void)parse_upload_content_range(input); }

void client_content_range(std::string_view input) {
  const std::optional<std::string> value{std::string(input)};
  (void)content_range_start(value);
  if (content_range_total(value)) check(input.find('/') != std::string_view::npos, "a total without a slash", input);
}

void error_body(std::string_view input) {
  ErrorBody whole(kFuzzErrorBodyCap);
  ErrorBody pieces(kFuzzErrorBodyCap);
  const bool kept_all = whole.append(input);
  // n++ takes effect after the body, so step and piece use the same n and the pieces join without
  // gap or overlap: 1, 2, ... 7 bytes, then 1 again. Ten bytes split into 1, 2, 3 and 4; substr
  // shortens a last piece that would run past the end.
  for (std::size_t pos = 0, n = 0; pos < input.size(); pos += 1 + n++ % 7)
    (void)pieces.append(input.substr(pos, 1 + n % 7));
  check(whole.bytes() == pieces.bytes() && whole.capped() == pieces.capped(), "pieces keep other bytes", input);
  check(whole.bytes().size() <= kFuzzErrorBodyCap, "kept more than the cap", input);
  check(kept_all == !whole.capped(), "cap not reported", input);
  check(utf8::is_valid(error_reason(whole.bytes())), "a reason that is not UTF-8", input);
}

void decimal(std::string_view input) {
  // Without a sign the standard library's reading is the reference.
  std::uint64_t expected = 0;
  const auto [end, ec] = std::from_chars(input.data(), input.data() + input.size(), expected);
  // from_chars stops at the first non-digit without an error, so "12a" needs the end test to be
  // turned down; 18446744073709551616, one above the maximum, is turned down by ec.
  const bool whole_number = !input.empty() && ec == std::errc{} && end == input.data() + input.size();
  const auto value = ascii::parse_decimal_u64(input);
  check(value.has_value() == whole_number && (!value || *value == expected), "differs from from_chars", input);
  // With a leading plus the two modes may rightly differ, so only inputs without a sign must read
  // the same in both.
  if (!input.starts_with('+') && !input.starts_with("-"))
    check(ascii::parse_decimal_u64(input, ascii::LeadingPlus::Allowed) == value, "a plus changed nothing", input);
}

void lan_target(std::string_view input) {
  const auto token = lan_token_of(input);
  if (token) check(!token->empty() && token->find('/') == std::string::npos, "a token with a slash", input);
  (void)is_preview_query(input);
}

}  // namespace

void run_small_parser(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A first byte of 9 selects case 1. Changing the modulus or the order of the cases sends saved
  // corpus inputs to other parsers.
  switch (data[0] % 8) {
    case 0: return request_head(input);
    case 1: return byte_range(input);
    case 2: return multipart(input);
    case 3: return upload_content_range(input);
    case 4: return client_content_range(input);
    case 5: return error_body(input);
    case 6: return decimal(input);
    default: return lan_target(input);
  }
}

}  // namespace palomir::fuzz
