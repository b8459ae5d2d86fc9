#include "lan/lan_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

#include "base/descriptor_limit.hpp"
#include "base/sys_error.hpp"
#include "lan/broken_pipe_signal.hpp"
#include "lan/accept_loop.hpp"
#include "lan/lan_download.hpp"
#include "lan/lan_peer.hpp"
#include "lan/lan_replies.hpp"
#include "lan/lan_upload.hpp"
#include "lan/request_head_reader.hpp"
#include "lan/socket_connection.hpp"

namespace palomir {
namespace {

constexpr std::string_view kEndpointPrefix = "/lan-transfer/";
// The outcome of a connection dropped for another; its socket is shut down, so
// nothing is sent.
constexpr const char* kConnectionDropped = "局域网连接已让给其他设备。";
// Connections waiting for the accept thread. Newcomers wait there while no
// slot can be had (while the connections holding them are within their head
// grace), so it holds far more than a burst as large as what is served at
// once: a handshake that finds the queue full is dropped, and the peer only
// gets in after the SYN-ACK back-off (1 s, then 3 s, 7 s, ...). The kernel
// caps it at net.core.somaxconn, 4,096 by default.
constexpr int kListenBacklog = 4096;

std::optional<LanRegistrationEntry> take_registration(LanState& state, const std::string& token, bool preview,
                                                      std::string& error) {
  auto taken = state.lan_registrations->with(
      [&](LanRegistrationTable& table) -> std::optional<LanRegistrationEntry> {
        purge_expired_registrations(table);
        const auto it = table.find(token);
        if (it == table.end()) return std::nullopt;
        if (preview) return it->second;
        LanRegistrationEntry entry = std::move(it->second);
        table.erase(it);
        return entry;
      });
  if (!taken) {
    error = taken.error();
    return std::nullopt;
  }
  if (!taken.value()) error = kTokenUnknown;
  return std::move(taken.value());
}

// Serves the request whose head was read; answers the outcome of whatever
// handled it.
LanHandlerOutcome serve_request(ConnectionReader& reader, LanState& state, ConnectionSlot& slot,
                                Result<LanRequestHead> head) {
  LanConnection& connection = reader.connection();
  // A connection answered with a refusal moves no file: it may give way to
  // another while the answer goes out.
  auto refuse = [&slot](std::string text) {
    slot.end_transfer();
    return LanHandlerOutcome{Error{std::move(text)}, false};
  };
  if (!head) return refuse(head.error());
  const LanRequestHead& h = head.value();

  if (names_no_transfer(h)) return refuse(kNoSuchEndpoint);
  const std::string token = *lan_token_of(h.target);
  const std::size_t question = h.target.find('?');
  const bool preview = h.method == "GET" && question != std::string::npos &&
                       is_preview_query(std::string_view(h.target).substr(question + 1));

  // The transfer begins before the token is taken, so that a connection that
  // was dropped meanwhile never spends one.
  if (!slot.begin_transfer()) return {Error{kConnectionDropped}, true};
  std::string error;
  const std::optional<LanRegistrationEntry> entry = take_registration(state, token, preview, error);
  if (!entry) return refuse(error);

  if (h.method == "GET" && entry->direction == LanDirection::Download)
    return serve_lan_download(connection, state, *entry, h.range);
  if (h.method == "GET" && entry->direction == LanDirection::Probe) {
    auto probed = serve_lan_probe(connection);
    return {std::move(probed), true};
  }
  if (h.method == "POST" && entry->direction == LanDirection::Upload)
    return receive_lan_upload(reader, state, *entry, h);
  return refuse(kMethodMismatch);
}

void answer(LanConnection& connection, const LanHandlerOutcome& outcome) {
  if (!outcome.status && !outcome.reply_started) send_lan_error(connection, outcome.status.error());
  connection.finish();
}

// A connection whose head the accept loop gathered, served on a thread of its
// own. Its slot is given back before its socket is closed (also when no thread
// starts: GatheredConnection's members end in that order).
void start_connection_thread(GatheredConnection gathered, const LanState& state, const LanServerLimits& limits) {
  try {
    std::thread([state, limits, c = std::move(gathered)]() mutable {
      SocketConnection connection(std::move(c.socket), limits.io_timeout);
      ConnectionReader reader(connection, std::move(c.body), c.ended);
      LanState shared = state;
      answer(connection, serve_request(reader, shared, c.slot, std::move(c.head)));
      c.slot.release();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread for this connection: it is dropped, later ones are served.
    log_accept_failure(e.what());
  }
}

}  // namespace

bool is_preview_query(std::string_view query) {
  while (true) {
    const std::size_t amp = query.find('&');
    if (query.substr(0, amp) == "preview=1") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::string> lan_token_of(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with(kEndpointPrefix)) return std::nullopt;
  const std::string_view token = path.substr(kEndpointPrefix.size());
  if (token.empty() || token.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(token);
}

bool names_no_transfer(const LanRequestHead& head) { return !lan_token_of(head.target); }

std::size_t lan_connection_capacity(std::uint64_t open_files, std::uint64_t in_use_elsewhere) {
  const std::uint64_t kept = std::max(in_use_elsewhere, kReservedDescriptors);
  const std::uint64_t left = open_files > kept ? open_files - kept : 0;
  return std::clamp<std::uint64_t>(left / kDescriptorsPerLanConnection, kMinLanConnections, kMaxLanConnections);
}

void handle_lan_connection(LanConnection& connection, LanState& state, const LanServerLimits& limits,
                           ConnectionSlot& slot) {
  const auto peer = connection.peer_address();
  if (!peer || !is_lan_peer(*peer)) return answer(connection, {Error{kPeerRefused}, false});
  ConnectionReader reader(connection);
  connection.set_read_deadline(LanConnection::Clock::now() + limits.head_timeout);
  Result<LanRequestHead> head = read_request_head(reader);
  connection.set_read_deadline(std::nullopt);
  answer(connection, serve_request(reader, state, slot, std::move(head)));
}

Result<BoundListener> bind_lan_listener(const char* ipv4) {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Error{with_sys_error(kLanBindFailed, errno)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  if (::inet_pton(AF_INET, ipv4, &address.sin_addr) != 1) return Error{with_sys_error(kLanBindFailed, EINVAL)};
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0)
    return Error{with_sys_error(kLanBindFailed, errno)};
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return Error{with_sys_error(kLanPortReadFailed, errno)};
  return BoundListener{std::move(fd), ntohs(bound.sin_port)};
}

void lan_accept_loop(unique_fd listener, LanState state, LanServerLimits limits) {
  const auto slots = std::make_shared<ConnectionSlots>(limits.slots);
  while (true) {
    auto loop = AcceptLoop::open(listener.get(), slots, limits.head_timeout);
    if (!loop) {
      log_accept_failure(loop.error());
      std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    loop.value().run([&](GatheredConnection c) { start_connection_thread(std::move(c), state, limits); });
  }
}

void start_lan_accept_thread(unique_fd listener, const LanState& state, LanServerLimits limits) {
  ignore_broken_pipe_signal();
  std::thread([fd = std::move(listener), state, limits]() mutable {
    lan_accept_loop(std::move(fd), std::move(state), limits);
  }).detach();
}

Result<LanListener> start_lan_listener(LanState& state) {
  TRY_ASSIGN(BoundListener bound, bind_lan_listener());
  state.lan_port = bound.port;
  LanServerLimits limits;
  limits.slots = lan_slot_limits(lan_connection_capacity(open_file_limit()));
  start_lan_accept_thread(std::move(bound.fd), state, limits);
  return LanListener{state.lan_port};
}

}  // namespace palomir
