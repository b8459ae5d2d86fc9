/*
 * Parses a request head as it arrives: read_request_head alternates HeadProgress::update on the
 * buffered bytes with a fill until the parse completes or fails, and consumes the head's bytes
 * only on completion.
 */
#include "lan/request_head_reader.hpp"

#include <cerrno>

#include "base/sys_error.hpp"

namespace palomir {

LanHeadParse HeadProgress::update(std::string_view bytes, bool end_of_stream) {
  // npos marks that nothing has been parsed yet, so the first call always parses. Later calls
  // search for a newline only from parsed_at_ on, so each call must pass the earlier bytes again
  // with the new ones appended.
  const bool worth_parsing = end_of_stream || parsed_at_ == std::string_view::npos ||
                             bytes.find('\n', parsed_at_) != std::string_view::npos ||
                             bytes.size() > kMaxRequestLineBytes;
  if (!worth_parsing) {
    LanHeadParse waiting;
    // Without a newline the request line itself is still arriving, which selects the error prefix
    // if reading then fails.
    waiting.in_request_line = bytes.find('\n') == std::string_view::npos;
    return waiting;
  }
  parsed_at_ = bytes.size();
  return parse_lan_request_head(bytes, end_of_stream);
}

Result<LanRequestHead> gathered_head(LanHeadParse parse) {
  switch (parse.state) {
    case LanHeadParse::State::Complete: return std::move(parse.head);
    case LanHeadParse::State::Failed: return Error{std::move(parse.error)};
    case LanHeadParse::State::NeedMore: break;
  }
  return Error{(parse.in_request_line ? kRequestReadFailed : kHeaderReadFailed) + sys_error_text(ETIMEDOUT)};
}

Result<LanRequestHead> read_request_head(ConnectionReader& reader) {
  HeadProgress progress;
  while (true) {
    LanHeadParse parse = progress.update(reader.buffered(), reader.at_end_of_stream());
    if (parse.state == LanHeadParse::State::Failed) return Error{parse.error};
    if (parse.state == LanHeadParse::State::Complete) {
      reader.consume(parse.consumed);
      return std::move(parse.head);
    }
    auto more = reader.fill(kHeadReadChunk);
    if (!more)
      return Error{(parse.in_request_line ? kRequestReadFailed : kHeaderReadFailed) + more.error()};
  }
}

}  // namespace palomir
