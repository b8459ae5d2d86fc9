/*
 * Reads the head of an HTTP message from a descriptor and parses it, for requests and replies
 * alike. read_head fills the caller's buffer, asks head_end after each read whether the blank line
 * has come, and then hands the head to parse_head. Body bytes that came along are moved to the
 * front of the buffer, so the caller must use them before reading more into it.
 */
#include "http_head.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "loopback_socket.hpp"

namespace bench {
namespace {

// Header names ignore case. The cast keeps bytes above 127 from reaching tolower as negative
// values, which it does not accept.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::size_t> head_end(std::string_view bytes) {
  const std::size_t at = bytes.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

palomir::Result<HttpHead> parse_head(std::string_view head, bool reply) {
  HttpHead parsed;
  std::size_t line_end = head.find("\r\n");
  parsed.start_line = std::string(head.substr(0, line_end));
  if (reply) {
    // "HTTP/1.1 200 OK": the code is the three digits after the first space.
    const std::string_view line = parsed.start_line;
    // The size test below keeps the three-digit range inside the line: with the space at 8, at
    // least 12 characters are needed.
    const std::size_t space = line.find(' ');
    if (!line.starts_with("HTTP/") || space == std::string_view::npos || line.size() < space + 4 ||
        std::from_chars(line.data() + space + 1, line.data() + space + 4, parsed.status).ec != std::errc{})
      return palomir::Error{"not an HTTP reply: " + parsed.start_line};
  }
  // Ends at the blank line: for a 14-character start line and no headers, line_end goes from 14 to
  // 16, and 16 + 2 is the head's size.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (same_name(name, "Content-Length")) {
      std::uint64_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // Testing `end` refuses trailing text such as "12a"; an empty value fails through `ec`.
      if (ec != std::errc{} || end != value.data() + value.size())
        return palomir::Error{"bad Content-Length: " + std::string(value)};
      parsed.content_length = length;
    } else if (same_name(name, "Expect")) {
      parsed.expects_continue = same_name(value, "100-continue");
    } else if (same_name(name, "Transfer-Encoding")) {
      parsed.chunked = !same_name(value, "identity");
    }
  }
  return parsed;
}

palomir::Result<ReadHead> read_head(int fd, char* buffer, std::size_t capacity, bool reply) {
  std::size_t filled = 0;
  for (;;) {
    if (auto end = head_end(std::string_view(buffer, filled))) {
      TRY_ASSIGN(HttpHead head, parse_head(std::string_view(buffer, *end), reply));
      // The parsed head owns its text, so its bytes may be overwritten now. With 500 bytes filled
      // and a 200-byte head, 300 move down.
      std::memmove(buffer, buffer + *end, filled - *end);
      return ReadHead{std::move(head), filled - *end};
    }
    // Tested after the search, so a head that exactly fills the limit still passes. It also keeps
    // the read below from asking for zero bytes, whose result would look like a closed connection.
    if (filled >= kMaxHeadBytes || filled == capacity) return palomir::Error{"head too large"};
    const ssize_t n = ::read(fd, buffer + filled, std::min(capacity, kMaxHeadBytes) - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return palomir::Error{sys_text("reading the head")};
    if (n == 0) return palomir::Error{filled ? "connection closed inside the head" : "connection closed before any reply"};
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace bench
