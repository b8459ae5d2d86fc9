// The fixed replies of the LAN server: the probe and the 403 error reply.
// Every reply carries "Connection: close": one request per connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lan/lan_connection.hpp"

namespace palomir {

inline constexpr const char* kProbeWriteFailed = "写入探测响应失败：";
// What an error reply says when its message cannot be written as JSON.
inline constexpr const char* kFallbackErrorMessage = "请求失败。";

std::string lan_probe_reply();

// "HTTP/1.1 403 Forbidden" with {"ok":false,"message":…} and its byte length.
std::string lan_error_reply(std::string_view message);

Status serve_lan_probe(LanConnection& connection);

// Write errors are ignored: the peer may already be gone.
void send_lan_error(LanConnection& connection, std::string_view message);

// What a download or upload handler reports: its failure, and whether any byte
// of its own reply went out (then no error reply may follow).
struct LanHandlerOutcome {
  Status status;
  bool reply_started = false;
};

// {"ok":…,"completed":…,"offset":…} replies of uploads, 201 or 202.
std::string lan_upload_reply(bool completed, std::uint64_t offset);

}  // namespace palomir
