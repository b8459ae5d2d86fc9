#include "lan/request_head_reader.hpp"

namespace palomir {
namespace {

// Received per read while the head arrives.
constexpr std::size_t kHeadReadChunk = 8 * 1024;

}  // namespace

Result<LanRequestHead> read_request_head(ConnectionReader& reader) {
  std::size_t parsed_at = std::string_view::npos;
  while (true) {
    const std::string_view bytes = reader.buffered();
    // Parsing again only pays once a line has ended or the stream has; until
    // then the lengths alone are checked.
    const bool worth_parsing = reader.at_end_of_stream() || parsed_at == std::string_view::npos ||
                               bytes.find('\n', parsed_at) != std::string_view::npos ||
                               bytes.size() > kMaxRequestLineBytes;
    LanHeadParse parse;
    if (worth_parsing) {
      parse = parse_lan_request_head(bytes, reader.at_end_of_stream());
      parsed_at = bytes.size();
      if (parse.state == LanHeadParse::State::Failed) return Error{parse.error};
      if (parse.state == LanHeadParse::State::Complete) {
        reader.consume(parse.consumed);
        return std::move(parse.head);
      }
    } else {
      parse.in_request_line = bytes.find('\n') == std::string_view::npos;
    }
    auto more = reader.fill(kHeadReadChunk);
    if (!more)
      return Error{(parse.in_request_line ? kRequestReadFailed : kHeaderReadFailed) + more.error()};
  }
}

}  // namespace palomir
