/*
 * Parses a request head from its first byte on every call and keeps nothing between calls, so
 * after NeedMore the caller passes the whole longer buffer again. The request line yields method
 * and target; each header line then goes to apply_header until the blank line or the end of the
 * stream. Size limits are tested on unfinished lines too, which stops a peer from growing one
 * without end.
 */
#include "lan/lan_request_head.hpp"

#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace palomir {
namespace {

using State = LanHeadParse::State;

LanHeadParse failed(LanHeadParse p, std::string error) {
  p.state = State::Failed;
  p.error = std::move(error);
  return p;
}

// The words of a line split at Unicode white space.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string current;
  for (char32_t cp : utf8::decode(line)) {
    if (utf8::is_white_space(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      // Needed after the move above, which leaves the string's value unspecified; skipping empty
      // pieces makes a run of blanks count as one separator.
      current.clear();
    } else {
      utf8::append(current, cp);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Applies one header line; false for an invalid Content-Length.
bool apply_header(LanRequestHead& head, std::string_view line) {
  const std::size_t colon = line.find(':');
  // A line without a colon is skipped, not refused.
  if (colon == std::string_view::npos) return true;
  const std::string_view name = line.substr(0, colon);
  std::string value = utf8::trim(line.substr(colon + 1));
  if (ascii::equals_ignoring_case(name, "range")) {
    head.range = std::move(value);
  } else if (ascii::equals_ignoring_case(name, "content-type")) {
    head.content_type = std::move(value);
  } else if (ascii::equals_ignoring_case(name, "content-range")) {
    head.content_range = std::move(value);
  } else if (ascii::equals_ignoring_case(name, "content-length")) {
    const auto n = ascii::parse_decimal_u64(value, ascii::LeadingPlus::Allowed);
    if (!n) return false;
    head.content_length = n;
  }
  return true;
}

}  // namespace

LanHeadParse parse_lan_request_head(std::string_view bytes, bool end_of_stream) {
  LanHeadParse p;
  // The next line from `pos`: up to and including its line feed, or at the end
  // of the stream whatever is left. Nothing while the line is still arriving.
  auto next_line = [&](std::size_t pos, std::string_view& line) -> bool {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf != std::string_view::npos) {
      line = bytes.substr(pos, lf + 1 - pos);
      return true;
    }
    line = bytes.substr(pos);
    return end_of_stream;
  };

  std::string_view line;
  const bool have_line = next_line(0, line);
  // Tested before have_line, so a line still arriving fails at 8,193 bytes instead of asking for
  // more.
  if (line.size() > kMaxRequestLineBytes)
    return failed(p, std::string(kRequestReadFailed) + "request line longer than " +
                         std::to_string(kMaxRequestLineBytes) + " bytes");
  if (!have_line) return p;
  if (!utf8::is_valid(line)) return failed(p, std::string(kRequestReadFailed) + kNotUtf8);
  std::vector<std::string> words = split_words(line);
  // "GET /x" has two words and fails, as does a stream that ends before sending anything; the
  // third word only has to exist.
  if (words.size() < 3) return failed(p, kBadRequest);
  p.head.method = std::move(words[0]);
  p.head.target = std::move(words[1]);
  p.in_request_line = false;

  std::size_t pos = line.size();
  for (std::size_t count = 0;; ++count) {
    // Without this, an ended stream would yield empty lines at the same position until the line
    // limit failed a head that should be complete.
    if (pos == bytes.size() && end_of_stream) break;  // a read that returns nothing
    const bool have = next_line(pos, line);
    if (line.size() > kMaxHeaderLineBytes)
      return failed(p, std::string(kHeaderReadFailed) + "header line longer than " +
                           std::to_string(kMaxHeaderLineBytes) + " bytes");
    if (pos + line.size() > kMaxHeadBytes)
      return failed(p, std::string(kHeaderReadFailed) + "request head longer than " +
                           std::to_string(kMaxHeadBytes) + " bytes");
    if (!have) return p;
    pos += line.size();
    if (line == "\r\n") break;
    // The blank line is tested first, so 100 header lines followed by it pass and a 101st fails.
    if (count == kMaxHeaderLines)
      return failed(p, std::string(kHeaderReadFailed) + "more than " + std::to_string(kMaxHeaderLines) +
                           " header lines");
    if (!utf8::is_valid(line)) return failed(p, std::string(kHeaderReadFailed) + kNotUtf8);
    if (!apply_header(p.head, line)) return failed(p, kBadContentLength);
  }
  p.state = State::Complete;
  // Counts the blank line too: "GET /a HTTP/1.1\r\n\r\n" gives 17 + 2 = 19, and the body starts at
  // byte 19.
  p.consumed = pos;
  return p;
}

}  // namespace palomir
