#include "lan/head_gatherer.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/sys_error.hpp"
#include "lan/lan_peer.hpp"
#include "lan/lan_replies.hpp"
#include "lan/lan_server.hpp"
#include "lan/request_head_reader.hpp"

namespace palomir {
namespace {

constexpr std::uint64_t kListenerId = 0;
// Events taken per wait, and connections accepted per turn of the loop, so that
// a flood of new connections never keeps the heads of the others unread.
constexpr int kEventsPerTurn = 64;
// What a refused peer already sent is read and dropped, up to this much, so
// that closing its connection does not reset it before it read the refusal.
constexpr std::size_t kRefusedDrainBytes = 64 * 1024;
// Connections without a transfer that give way when the process runs out of
// descriptors: each holds one, and a transfer that starts next opens up to
// three more (its folders and its file), so a few transfers find theirs.
constexpr std::size_t kShedWhenOutOfDescriptors = 4 * kDescriptorsPerLanConnection;

// A peer outside the local network, or a head that names no transfer and
// carries no body, is answered here without waiting for the peer: the reply
// fits the socket's empty send buffer.
void refuse(unique_fd socket, const char* text) {
  const std::string reply = lan_error_reply(text);
  ::send(socket.get(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(socket.get(), SHUT_WR);
  char sink[16 * 1024];
  for (std::size_t drained = 0; drained < kRefusedDrainBytes;) {
    const ssize_t got = ::recv(socket.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

}  // namespace

void log_accept_failure(const std::string& cause) {
  const std::string line = std::string(kAcceptFailed) + cause + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Result<HeadGatherer> HeadGatherer::open(int listener, std::shared_ptr<ConnectionSlots> slots,
                                        std::chrono::milliseconds head_timeout) {
  unique_fd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return Error{sys_error_text(errno)};
  // Accepting ends at an empty queue instead of blocking the loop.
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return Error{sys_error_text(errno)};
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenerId;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener, &event) != 0) return Error{sys_error_text(errno)};
  return HeadGatherer(listener, std::move(epoll), std::move(slots), head_timeout);
}

HeadGatherer::HeadGatherer(int listener, unique_fd epoll, std::shared_ptr<ConnectionSlots> slots,
                           std::chrono::milliseconds head_timeout)
    : listener_(listener), epoll_(std::move(epoll)), slots_(std::move(slots)), head_timeout_(head_timeout) {}

void HeadGatherer::run(const Ready& ready) {
  epoll_event events[kEventsPerTurn];
  while (true) {
    const int n = ::epoll_wait(epoll_.get(), events, kEventsPerTurn, wait_milliseconds());
    if (n < 0 && errno != EINTR) {
      log_accept_failure(sys_error_text(errno));
      std::this_thread::sleep_for(kAcceptBackoff);
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kListenerId)
        accept_some(ready);
      else
        read_head(events[i].data.u64, ready);
    }
    hand_over_late_heads(ready);
    wake_listener_when_rested();
  }
}

void HeadGatherer::accept_some(const Ready& ready) {
  for (int accepted = 0; accepted < kEventsPerTurn; ++accepted) {
    sockaddr_storage address{};
    socklen_t address_len = sizeof address;
    unique_fd client(::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &address_len, SOCK_CLOEXEC));
    if (!client) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      if (err == EINTR || err == ECONNABORTED) continue;
      log_accept_failure(sys_error_text(err));
      if (err == EMFILE || err == ENFILE) return make_room_for_descriptors();
      return rest_listener();
    }
    if (!is_lan_peer(address)) {
      refuse(std::move(client), kPeerRefused);
      continue;
    }
    const auto deadline = Clock::now() + head_timeout_;
    Admission admitted = slots_->admit(client.get(), peer_key(address));
    // A connection still gathering its head is closed at once, not when its
    // shut-down socket next shows up among the events: a burst of newcomers
    // never holds more descriptors than there are slots.
    if (admitted.evicted) drop(*admitted.evicted);
    const std::uint64_t id = admitted.ticket.id();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, client.get(), &event) != 0) {
      // Not watched, it could never be read: it is dropped, later ones are served.
      log_accept_failure(sys_error_text(errno));
      continue;
    }
    pending_.emplace(id, Pending{std::move(client), std::move(admitted.ticket), {}, false, {}, {}});
    deadlines_.emplace_back(deadline, id);
    // What already waits in the socket is read now: a connection whose whole
    // head came while it sat in the listen queue counts as a transfer before
    // the newcomers behind it (a flood from its address, one NAT) fill the
    // table and push out the oldest waiting connection of the address.
    read_head(id, ready);
  }
}

// Out of descriptors, the connections without a transfer give way to the
// peers waiting in the listen queue (the newest of them would otherwise only
// leave at their head's time-out, to come back at once); the listener is tried
// again on the next turn. When every connection holds a transfer, the listener
// rests for a moment instead of failing again and again.
void HeadGatherer::make_room_for_descriptors() {
  const std::vector<std::uint64_t> shed = slots_->shed(kShedWhenOutOfDescriptors, kMinLanConnections);
  for (const std::uint64_t id : shed) drop(id);
  if (shed.empty()) rest_listener();
}

void HeadGatherer::rest_listener() {
  epoll_event event{};
  event.data.u64 = kListenerId;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_, &event) != 0) {
    std::this_thread::sleep_for(kAcceptBackoff);  // not watched apart: the whole loop pauses
    return;
  }
  listener_rests_until_ = Clock::now() + kAcceptBackoff;
}

void HeadGatherer::wake_listener_when_rested() {
  if (!listener_rests_until_ || Clock::now() < *listener_rests_until_) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenerId;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_, &event) == 0) listener_rests_until_.reset();
}

void HeadGatherer::read_head(std::uint64_t id, const Ready& ready) {
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending& c = it->second;
  // Shut down to make room for a newcomer: closed without a word.
  if (!c.slot.held()) return drop(id);
  const std::size_t old = c.received.size();
  c.received.resize(old + kHeadReadChunk);
  const ssize_t got = ::recv(c.socket.get(), c.received.data() + old, kHeadReadChunk, MSG_DONTWAIT);
  c.received.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    return drop(id);  // reset by the peer: nobody is left to answer
  }
  if (got == 0) c.ended = true;
  c.parse = c.progress.update(c.received, c.ended);
  if (c.parse.state == LanHeadParse::State::Complete && !c.parse.head.content_length.value_or(0) &&
      !lan_token_of(c.parse.head.target)) {
    // Such heads come by the hundred from scanners and hostile peers; a thread
    // apiece to answer them cost the honest peers queued behind them.
    c.slot.release();  // before its socket closes, as always
    refuse(std::move(c.socket), kNoSuchEndpoint);
    return drop(id);
  }
  // A whole head is no slow peer's: its connection counts as a transfer from here on, so that
  // no newcomer takes its slot while its thread starts (a phone's upload already sending its
  // body was dropped in that moment). It spends no token until its thread takes one.
  if (c.parse.state == LanHeadParse::State::Complete && !c.slot.begin_transfer()) return drop(id);
  if (c.parse.state != LanHeadParse::State::NeedMore || c.ended) hand_over(id, ready);
}

void HeadGatherer::hand_over(std::uint64_t id, const Ready& ready) {
  auto node = pending_.extract(id);
  Pending& c = node.mapped();
  // From here on its own thread reads it.
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.socket.get(), nullptr);
  std::string body;
  if (c.parse.state == LanHeadParse::State::Complete) body = c.received.substr(c.parse.consumed);
  ready(GatheredConnection{std::move(c.socket), std::move(c.slot), gathered_head(std::move(c.parse)), std::move(body),
                           c.ended});
}

void HeadGatherer::drop(std::uint64_t id) { pending_.erase(id); }

void HeadGatherer::hand_over_late_heads(const Ready& ready) {
  const auto now = Clock::now();
  while (!deadlines_.empty() && deadlines_.front().first <= now) {
    const std::uint64_t id = deadlines_.front().second;
    deadlines_.pop_front();
    // Its thread answers that the time ran out.
    if (pending_.contains(id)) hand_over(id, ready);
  }
}

int HeadGatherer::wait_milliseconds() const {
  std::optional<Clock::time_point> next;
  if (!deadlines_.empty()) next = deadlines_.front().first;
  if (listener_rests_until_ && (!next || *listener_rests_until_ < *next)) next = listener_rests_until_;
  if (!next) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace palomir
