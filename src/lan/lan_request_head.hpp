// The request head of the LAN server as a pure function over the bytes
// received so far: the request line, then header lines up to a line that is
// exactly "\r\n" or the end of the stream. Only four headers are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palomir {

// A phone's request line is a short path with a token; far longer lines are
// not requests of this protocol and must not make the server buffer them.
inline constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
// One header line; browsers and HTTP clients stay well below this.
inline constexpr std::size_t kMaxHeaderLineBytes = 8 * 1024;
// The protocol needs at most five headers; clients add a dozen of their own.
inline constexpr std::size_t kMaxHeaderLines = 100;
// The whole head, request line included: bounds the memory a peer can pin.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

inline constexpr const char* kRequestReadFailed = "读取请求失败：";
inline constexpr const char* kHeaderReadFailed = "读取请求头失败：";
inline constexpr const char* kBadRequest = "HTTP 请求不正确。";
inline constexpr const char* kBadContentLength = "Content-Length 不正确。";
// The cause text of a line that is not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

struct LanRequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> range;
  std::optional<std::string> content_type;
  std::optional<std::string> content_range;
  std::optional<std::uint64_t> content_length;
};

struct LanHeadParse {
  enum class State { NeedMore, Complete, Failed };
  State state = State::NeedMore;
  LanRequestHead head;
  std::size_t consumed = 0;  // Complete: bytes of the head; the rest is body
  std::string error;         // Failed: the reply's text
  bool in_request_line = true;  // which read-error text applies to a failed read
};

// Parses `bytes`, all that arrived so far; `end_of_stream` when the peer has
// closed its sending side. Never NeedMore at the end of the stream.
LanHeadParse parse_lan_request_head(std::string_view bytes, bool end_of_stream);

}  // namespace palomir
