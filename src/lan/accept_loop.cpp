#include "lan/accept_loop.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <thread>

#include "base/descriptor_limit.hpp"
#include "base/sys_error.hpp"
#include "lan/lan_peer.hpp"
#include "lan/lan_replies.hpp"
#include "lan/lan_server.hpp"
#include "lan/request_head_reader.hpp"

namespace palomir {
namespace {

// epoll's data for the two descriptors that are not connections: slot numbers
// start at 1 and never come near the largest number.
constexpr std::uint64_t kListenerId = 0;
constexpr std::uint64_t kRoomId = std::numeric_limits<std::uint64_t>::max();
// Events taken per wait, and connections accepted per turn of the loop, so that
// a flood of new connections never keeps the heads of the others unread.
constexpr int kEventsPerTurn = 64;
// What a refused peer already sent is read and dropped, up to this much, so
// that closing its connection does not reset it before it read the refusal.
constexpr std::size_t kRefusedDrainBytes = 64 * 1024;
// Transfers that find their descriptors when the process runs out: each
// connection without a transfer that gives way frees one, and a transfer that
// starts next opens all but its socket of what a connection holds.
constexpr std::size_t kTransfersMadeRoomFor = 4;
constexpr std::size_t kShedWhenOutOfDescriptors = kTransfersMadeRoomFor * (kDescriptorsPerLanConnection - 1);
// While the table is lowered for lack of descriptors, the descriptors are
// counted again this often (a listing of this process's descriptors) and the
// table follows what is free.
constexpr std::chrono::milliseconds kDescriptorRecount{1'000};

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

// How long ago the peer's connection was established, as far as this side
// knows: it may have waited in the listen queue since. Nothing was sent on it
// yet, and the kernel starts the clock of its last send when it makes the
// connection's socket. Not a TCP socket: just now.
std::chrono::milliseconds connection_age(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return {};
  return std::chrono::milliseconds(info.tcpi_last_data_sent);
}

// True when the peer has sent nothing yet.
bool silent(int socket) {
  char first;
  return ::recv(socket, &first, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool set_listener_events(int epoll, int listener, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = kListenerId;
  return ::epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &event) == 0;
}

}  // namespace

void log_accept_failure(const std::string& cause) {
  const std::string line = std::string(kAcceptFailed) + cause + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Result<AcceptLoop> AcceptLoop::open(int listener, std::shared_ptr<ConnectionSlots> slots,
                                    std::chrono::milliseconds head_timeout) {
  unique_fd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return Error{sys_error_text(errno)};
  auto room = std::make_shared<unique_fd>(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!*room) return Error{sys_error_text(errno)};
  // A connection that has sent nothing stays in the listen queue until its
  // grace has passed (the kernel then lets it through at the next SYN-ACK it
  // resends): a phone's head lets its connection straight through, ahead of
  // silent ones, which come when they may already give way.
  const auto grace = std::chrono::ceil<std::chrono::seconds>(slots->full_limits().head_grace);
  const int defer_seconds = static_cast<int>(grace.count());
  if (defer_seconds > 0 &&
      ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds) != 0)
    return Error{sys_error_text(errno)};
  // Accepting ends at an empty queue instead of blocking the loop.
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return Error{sys_error_text(errno)};
  for (const auto& [fd, id] : {std::pair{listener, kListenerId}, std::pair{room->get(), kRoomId}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) return Error{sys_error_text(errno)};
  }
  slots->on_room([room] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(room->get(), &one, sizeof one);
  });
  return AcceptLoop(listener, std::move(epoll), std::move(room), std::move(slots), head_timeout,
                    std::chrono::seconds(defer_seconds));
}

AcceptLoop::AcceptLoop(int listener, unique_fd epoll, std::shared_ptr<unique_fd> room,
                       std::shared_ptr<ConnectionSlots> slots, std::chrono::milliseconds head_timeout,
                       std::chrono::seconds silent_held)
    : listener_(listener),
      epoll_(std::move(epoll)),
      room_(std::move(room)),
      slots_(std::move(slots)),
      head_timeout_(head_timeout),
      silent_held_(silent_held) {}

void AcceptLoop::run(const Ready& ready) {
  epoll_event events[kEventsPerTurn];
  while (true) {
    const int n = ::epoll_wait(epoll_.get(), events, kEventsPerTurn, wait_milliseconds());
    if (n < 0 && errno != EINTR) {
      log_accept_failure(sys_error_text(errno));
      std::this_thread::sleep_for(kAcceptBackoff);
    }
    // Heads that came are read before newcomers are let in: a connection
    // whose head is here is no longer one that may give way.
    bool listener_ready = false;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == kListenerId) {
        listener_ready = true;
      } else if (id == kRoomId) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t got = ::read(room_->get(), &count, sizeof count);
      } else {
        read_head(id, ready);
      }
    }
    if (listener_ready) accept_some(ready);
    hand_over_late_heads(ready);
    follow_free_descriptors();
    watch_listener_while_room();
  }
}

void AcceptLoop::accept_some(const Ready& ready) {
  for (int accepted = 0; accepted < kEventsPerTurn; ++accepted) {
    // Newcomers that no slot awaits stay in the listen queue.
    const std::optional<Clock::time_point> room = slots_->room_from(Clock::now());
    if (!room || *room > Clock::now()) return;
    sockaddr_storage address{};
    socklen_t address_len = sizeof address;
    unique_fd client(::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &address_len, SOCK_CLOEXEC));
    if (!client) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EMFILE || err == ENFILE) return out_of_descriptors(sys_error_text(err));
      log_accept_failure(sys_error_text(err));
      return rest_listener();
    }
    if (!is_lan_peer(address)) {
      refuse(std::move(client), kPeerRefused);
      continue;
    }
    const auto now = Clock::now();
    const auto deadline = now + head_timeout_;
    // One still silent was held in the listen queue for its whole grace; the
    // kernel made its socket only when it let it through.
    auto age = std::chrono::duration_cast<Clock::duration>(connection_age(client.get()));
    if (silent(client.get())) age = std::max<Clock::duration>(age, silent_held_);
    Admission admitted = slots_->admit(client.get(), peer_key(address), now - age);
    // A connection still gathering its head is closed at once, not when its
    // shut-down socket next shows up among the events: a burst of newcomers
    // never holds more descriptors than there are slots.
    if (admitted.evicted) drop(*admitted.evicted);
    // The table changed since room was found (a connection's thread began a
    // transfer): this newcomer is the one refused, closed without a word.
    if (!admitted.ticket) continue;
    const std::uint64_t id = admitted.ticket->id();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, client.get(), &event) != 0) {
      // Not watched, it could never be read: it is dropped, later ones are served.
      log_accept_failure(sys_error_text(errno));
      continue;
    }
    pending_.emplace(id, Pending{std::move(client), std::move(*admitted.ticket), {}, false, {}, {}});
    deadlines_.emplace_back(deadline, id);
    // What already waits in the socket is read now: a connection whose whole
    // head came while it sat in the listen queue counts as a transfer before
    // the newcomers behind it (a flood from its address, one NAT) fill the
    // table and push out the oldest waiting connection of the address.
    read_head(id, ready);
  }
}

// Out of descriptors (this process's, or the whole system's), the connections
// without a transfer give way to the peers waiting in the listen queue (the
// newest of them would otherwise only leave at their head's time-out, to come
// back at once), and the table holds fewer until the descriptors are counted
// free again; the listener is tried again on the next turn. When every
// connection holds a transfer, the listener rests for a moment instead of
// failing again and again. A burst of such failures is reported once.
void AcceptLoop::out_of_descriptors(const std::string& cause) {
  if (!short_of_descriptors_) log_accept_failure(cause);
  short_of_descriptors_ = true;
  if (!descriptors_recounted_at_) descriptors_recounted_at_ = Clock::now() + kDescriptorRecount;
  const std::vector<std::uint64_t> shed = slots_->shed(kShedWhenOutOfDescriptors, kMinLanConnections);
  for (const std::uint64_t id : shed) drop(id);
  if (shed.empty()) rest_listener();
}

// While the table is lowered, it follows the descriptors that are free: as
// they come back, so do its slots, and the burst is over once it is whole.
void AcceptLoop::follow_free_descriptors() {
  if (!descriptors_recounted_at_ || Clock::now() < *descriptors_recounted_at_) return;
  const DescriptorCount count = count_descriptors();
  const std::uint64_t held = slots_->held();
  const std::uint64_t may_open = std::min(open_file_limit(), count.open + count.system_free);
  const std::uint64_t in_use_elsewhere = count.open - std::min(count.open, held);
  const bool whole = slots_->follow_capacity(lan_connection_capacity(may_open, in_use_elsewhere));
  if (whole) {
    short_of_descriptors_ = false;
    descriptors_recounted_at_.reset();
  } else {
    descriptors_recounted_at_ = Clock::now() + kDescriptorRecount;
  }
}

void AcceptLoop::rest_listener() {
  if (listener_watched_ && !set_listener_events(epoll_.get(), listener_, 0)) {
    std::this_thread::sleep_for(kAcceptBackoff);  // not watched apart: the whole loop pauses
    return;
  }
  listener_watched_ = false;
  listener_rests_until_ = Clock::now() + kAcceptBackoff;
}

// The listener is watched while a newcomer would find room and it is not
// resting; otherwise newcomers wait in the listen queue until a slot is given
// back, a transfer ends, or the first waiting connection's grace ends.
void AcceptLoop::watch_listener_while_room() {
  const auto now = Clock::now();
  if (listener_rests_until_ && now >= *listener_rests_until_) listener_rests_until_.reset();
  const std::optional<Clock::time_point> room = slots_->room_from(now);
  const bool room_now = room && *room <= now;
  room_at_ = room_now ? std::nullopt : room;
  const bool watch = !listener_rests_until_ && room_now;
  if (watch == listener_watched_) return;
  if (set_listener_events(epoll_.get(), listener_, watch ? std::uint32_t{EPOLLIN} : 0)) listener_watched_ = watch;
}

void AcceptLoop::read_head(std::uint64_t id, const Ready& ready) {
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
      names_no_transfer(c.parse.head)) {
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

void AcceptLoop::hand_over(std::uint64_t id, const Ready& ready) {
  auto node = pending_.extract(id);
  Pending& c = node.mapped();
  // From here on its own thread reads it.
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.socket.get(), nullptr);
  std::string body;
  if (c.parse.state == LanHeadParse::State::Complete) body = c.received.substr(c.parse.consumed);
  ready(GatheredConnection{std::move(c.socket), std::move(c.slot), gathered_head(std::move(c.parse)), std::move(body),
                           c.ended});
}

void AcceptLoop::drop(std::uint64_t id) { pending_.erase(id); }

void AcceptLoop::hand_over_late_heads(const Ready& ready) {
  const auto now = Clock::now();
  while (!deadlines_.empty() && deadlines_.front().first <= now) {
    const std::uint64_t id = deadlines_.front().second;
    deadlines_.pop_front();
    // Its thread answers that the time ran out.
    if (pending_.contains(id)) hand_over(id, ready);
  }
}

int AcceptLoop::wait_milliseconds() const {
  std::optional<Clock::time_point> next;
  const auto sooner = [&next](const std::optional<Clock::time_point>& t) {
    if (t && (!next || *t < *next)) next = t;
  };
  if (!deadlines_.empty()) sooner(deadlines_.front().first);
  sooner(listener_rests_until_);
  sooner(room_at_);
  sooner(descriptors_recounted_at_);
  if (!next) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace palomir
