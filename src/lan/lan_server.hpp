// The LAN transfer server: one accept thread, one thread per connection, one
// request per connection. Peers must have local-network addresses and name a
// token that the page registered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "lan/lan_connection.hpp"
#include "lan/lan_state.hpp"

namespace palomir {

// A phone sends its head at once; a peer that has not finished it by then is
// idle or hostile and gives its slot back.
inline constexpr std::chrono::milliseconds kLanHeadTimeout{10'000};
// Each body read and each send may wait this long for the other side.
inline constexpr std::chrono::milliseconds kLanIoTimeout{30'000};
// Connections served at once; further ones wait in the listen queue.
inline constexpr std::size_t kMaxLanConnections = 256;
// After a failed accept (out of descriptors, for instance) the loop pauses
// instead of spinning on the same error.
inline constexpr std::chrono::milliseconds kAcceptBackoff{100};

inline constexpr const char* kPeerRefused = "仅允许局域网设备访问。";
inline constexpr const char* kNoSuchEndpoint = "传输地址不存在。";
inline constexpr const char* kTokenUnknown = "传输令牌不存在或已失效。";
inline constexpr const char* kMethodMismatch = "传输方法与授权方向不匹配。";
inline constexpr const char* kAcceptFailed = "局域网文件服务接受连接失败：";
inline constexpr const char* kLanBindFailed = "局域网文件服务启动失败：";
inline constexpr const char* kLanPortReadFailed = "局域网文件服务端口读取失败：";

struct LanServerLimits {
  std::chrono::milliseconds head_timeout = kLanHeadTimeout;
  std::chrono::milliseconds io_timeout = kLanIoTimeout;
  std::size_t max_connections = kMaxLanConnections;
};

// True when the query asks for a preview: one "&"-piece is exactly "preview=1".
bool is_preview_query(std::string_view query);

// The token of a target "/lan-transfer/<token>[?query]", or nothing.
std::optional<std::string> lan_token_of(std::string_view target);

// Serves one request on `connection` and finishes it.
void handle_lan_connection(LanConnection& connection, LanState& state,
                           const LanServerLimits& limits = {});

struct BoundListener {
  unique_fd fd;
  std::uint16_t port = 0;
};

// A listening TCP socket on `ipv4` (dotted decimal) with a port the system chooses.
Result<BoundListener> bind_lan_listener(const char* ipv4 = "0.0.0.0");

// Accepts connections for the rest of the process.
[[noreturn]] void lan_accept_loop(unique_fd listener, LanState state, LanServerLimits limits);

// Starts lan_accept_loop on a detached thread of its own.
void start_lan_accept_thread(unique_fd listener, const LanState& state, LanServerLimits limits = {});

struct LanListener {
  std::uint16_t port = 0;
};

// Binds 0.0.0.0:0, stores the port as the state's lan_port and starts the
// accept thread: what the program does at start-up.
Result<LanListener> start_lan_listener(LanState& state);

}  // namespace palomir
