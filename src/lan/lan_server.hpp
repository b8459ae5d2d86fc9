// The LAN transfer server: one accept thread that also gathers the request
// heads (accept_loop.hpp), then one thread per connection, one request per
// connection. Peers must have local-network addresses and name a token that
// the page registered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "lan/connection_slots.hpp"
#include "lan/lan_connection.hpp"
#include "lan/lan_request_head.hpp"
#include "lan/lan_state.hpp"

namespace palomir {

// A phone sends its head at once; a peer that has not finished it by then is
// idle or hostile and gives its slot back.
inline constexpr std::chrono::milliseconds kLanHeadTimeout{10'000};
// Each body read and each send may wait this long for the other side.
inline constexpr std::chrono::milliseconds kLanIoTimeout{30'000};
// Connections served at once (fewer when the open-file limit leaves less room),
// their heads gathered by the accept thread, each on a thread of its own from
// then on. When all are taken, the oldest connection past its head grace
// without a transfer, of the address holding the most of them, gives way to a
// newcomer (connection_slot_policy.hpp); while none may, further ones wait in
// the listen queue.
inline constexpr std::size_t kMaxLanConnections = 256;
// One address's share of connections that have not begun a transfer is this
// part of the slots: a quarter, far more than the few a phone opens at once. A
// peer over its share that opens another gives up its own oldest, so one that
// trickles heads from one address never crowds out the others.
inline constexpr std::size_t kSlotsPerPeerShare = 4;
// Open files kept for the program's own work beside the LAN connections: the
// window and its web engine's sockets and pipes, folders listed by commands,
// thumbnails, HTTP transfers and state files. The page's commands must never
// find the descriptors taken by peers.
inline constexpr std::uint64_t kReservedDescriptors = 128;
// What one LAN connection holds at most: its socket, and while it transfers
// the shared folder, the folder it works in and the file, and while an upload
// makes its partial the partial's size record as well.
inline constexpr std::uint64_t kDescriptorsPerLanConnection = 5;
// Connections served however low the open-file limit: a phone opens a few at once.
inline constexpr std::size_t kMinLanConnections = 8;
// A connection younger than this, counted from its handshake, neither counts
// against its peer's share nor gives way to a newcomer: a phone's head follows
// its connection within a round trip, and a second also covers a slow Wi-Fi,
// so a burst of honest connections is never cut.
inline constexpr std::chrono::milliseconds kLanHeadGrace{1'000};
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

// The slots of `capacity` connections, one peer's share being a quarter of them.
constexpr SlotLimits lan_slot_limits(std::size_t capacity) {
  return SlotLimits{capacity, capacity < kSlotsPerPeerShare ? 1 : capacity / kSlotsPerPeerShare, kLanHeadGrace};
}

// The connections served at once when the process may open `open_files`
// descriptors in all, `in_use_elsewhere` of them taken by its other work: what
// the reserve leaves, or what that work leaves when it takes more than the
// reserve; at least kMinLanConnections, at most kMaxLanConnections.
std::size_t lan_connection_capacity(std::uint64_t open_files, std::uint64_t in_use_elsewhere = 0);

struct LanServerLimits {
  std::chrono::milliseconds head_timeout = kLanHeadTimeout;
  std::chrono::milliseconds io_timeout = kLanIoTimeout;
  SlotLimits slots = lan_slot_limits(kMaxLanConnections);
};

// True when the query asks for a preview: one "&"-piece is exactly "preview=1".
bool is_preview_query(std::string_view query);

// The token of a target "/lan-transfer/<token>[?query]", or nothing.
std::optional<std::string> lan_token_of(std::string_view target);

// A head whose target is no transfer's endpoint: refused whatever else it says.
bool names_no_transfer(const LanRequestHead& head);

// Serves one request on `connection` and finishes it. The connection begins a
// transfer on `slot` just before it takes its token.
void handle_lan_connection(LanConnection& connection, LanState& state, const LanServerLimits& limits = {},
                           ConnectionSlot& slot = unlimited_slot());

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
// accept thread with as many slots as the open-file limit leaves room for:
// what the program does at start-up.
Result<LanListener> start_lan_listener(LanState& state);

}  // namespace palomir
