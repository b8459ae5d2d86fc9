#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <functional>
#include <thread>

#include "base/unique_fd.hpp"
#include "lan/socket_connection.hpp"
#include "support/lan_loopback.hpp"
#include "support/loopback_http_server.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace palomir {
namespace {

using test::LoopbackServer;
using test::connect_loopback;

// True when the server closed the connection by `until` (whatever it sent first).
bool closed_by(int fd, std::chrono::steady_clock::time_point until) { return test::read_until_closed(fd, until).closed; }

// True when the server has already sent something on the connection or closed it.
bool answered(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The idle connections' head time-out in the test: far longer than a loaded
// machine takes to serve the one download, so a download served at once is told
// apart from one that only got a slot when idle connections timed out.
constexpr auto kIdleHeadTimeout = 6s;
// How late after their time-out the idle connections may still be closed when
// the machine is busy; a server that keeps them never closes them at all.
constexpr auto kLateCloseSlack = 10s;

// Idle connections within one peer's share of the slots (more of them are
// dropped for the peer's newer connections: see the slow-head test below).
TEST(LanLimits, IdleConnectionsNeitherBlockNorLinger) {
  LanServerLimits limits;
  limits.head_timeout = kIdleHeadTimeout;
  LoopbackServer s(limits);
  s.dir().write("share/one.bin", std::string(1 << 20, 'o'));
  const int kIdle = static_cast<int>(lan_slot_limits(kMaxLanConnections).heads_per_peer) - 1;
  std::vector<unique_fd> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(connect_loopback(s.port()));

  ASSERT_TRUE(s.reg("idle-test-token-1", "download", "one.bin").ok);
  const auto started = std::chrono::steady_clock::now();
  const test::LanReply r = test::parse_reply(
      test::raw_exchange(s.port(), "GET /lan-transfer/idle-test-token-1 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(r.body.size(), 1u << 20);
  // Served at once, not after the idle connections' time-out: each of them is
  // still waiting for its head, none has been answered or closed.
  int answered_idle = 0;
  for (const unique_fd& fd : idle) answered_idle += answered(fd.get()) ? 1 : 0;
  EXPECT_EQ(answered_idle, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, limits.head_timeout);

  const auto until = started + limits.head_timeout + kDrainTimeout + kLateCloseSlack;
  int closed = 0;
  for (const unique_fd& fd : idle) closed += closed_by(fd.get(), until) ? 1 : 0;
  EXPECT_EQ(closed, kIdle);
}

// Peers that never finish a head, from the addresses `from` in turn (the
// honest client's own address unless a test says otherwise): each connection
// sends one byte of its head per tick, or nothing when `silent`, and is opened
// again as soon as the server closes it, as bench/lib/slow_heads.py does.
class SlowHeadPeers {
 public:
  SlowHeadPeers(std::uint16_t port, int count, std::vector<const char*> from = {"127.0.0.1"}, bool silent = false)
      : port_(port), from_(std::move(from)), silent_(silent) {
    for (int i = 0; i < count; ++i) peers_.push_back({connect_loopback(port, source(i)), 0});
    thread_ = std::thread([this] { trickle(); });
  }
  ~SlowHeadPeers() {
    stop_ = true;
    thread_.join();
  }
  int reopened() const { return reopened_; }

 private:
  struct Peer {
    unique_fd fd;
    std::size_t sent;
  };
  const char* source(std::size_t i) const { return from_[i % from_.size()]; }
  void trickle() {
    const std::string head = "GET /lan-transfer/slow-head-peer-0000 HTTP/1.1\r\nX-Slow: " + std::string(4096, 'x');
    auto next_tick = std::chrono::steady_clock::now();
    std::vector<pollfd> polled(peers_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < peers_.size(); ++i) polled[i] = {peers_[i].fd.get(), POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
      ::poll(polled.data(), polled.size(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      // Whatever the server sends (an error reply or its close) ends the
      // connection; it is opened again at once.
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        char sink[512];
        if (polled[i].revents != 0 && ::recv(peers_[i].fd.get(), sink, sizeof sink, MSG_DONTWAIT) <= 0) {
          peers_[i] = {connect_loopback(port_, source(i)), 0};
          ++reopened_;
        }
      }
      if (std::chrono::steady_clock::now() < next_tick) continue;
      next_tick += kTick;
      if (silent_) continue;
      for (Peer& p : peers_)
        if (::send(p.fd.get(), &head[p.sent % head.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++p.sent;
    }
  }

  static constexpr auto kTick = 100ms;
  std::uint16_t port_;
  std::vector<const char*> from_;
  bool silent_;
  std::vector<Peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// Reads until the server closes or `until`.
std::string read_to_end(int fd, std::chrono::steady_clock::time_point until) {
  return test::read_until_closed(fd, until).bytes;
}

// More slow-head connections than slots, from the honest client's own address:
// a download with a token is served at once, and a download and an upload
// already running when they arrive are not dropped to make room.
TEST(LanLimits, SlowHeadPeersNeitherStallNorDropTransfers) {
  constexpr int kSlowPeers = static_cast<int>(kMaxLanConnections) + 44;
  // Far longer than the test: the slow peers are never let go by the head's
  // time-out, so only dropping them can let the download in.
  LanServerLimits limits;
  limits.head_timeout = 120s;
  // A download served at once takes a fraction of a second; the bound leaves
  // room for a loaded machine and stays far below the head's time-out.
  constexpr auto kServedInTime = 30s;
  LoopbackServer s(limits);
  const std::string big(16 << 20, 'b');
  s.dir().write("share/running.bin", big);
  s.dir().write("share/fresh.bin", big);

  // A download under way whose client reads nothing for now, and an upload
  // that sent half its body.
  ASSERT_TRUE(s.reg("running-download-01", "download", "running.bin").ok);
  unique_fd running_download = connect_loopback(s.port());
  ASSERT_TRUE(test::send_all(running_download.get(), "GET /lan-transfer/running-download-01 HTTP/1.1\r\n\r\n"));
  const std::string upload_body(4 << 20, 'u');
  ASSERT_TRUE(s.reg("running-upload-0001", "upload", "", {{"fileName", "up.bin"}, {"totalSize", upload_body.size()}}).ok);
  unique_fd running_upload = connect_loopback(s.port());
  ASSERT_TRUE(test::send_all(running_upload.get(), "POST /lan-transfer/running-upload-0001 HTTP/1.1\r\nContent-Length: " +
                                                    std::to_string(upload_body.size()) + "\r\n\r\n"));
  ASSERT_TRUE(test::send_all(running_upload.get(), std::string_view(upload_body).substr(0, upload_body.size() / 2)));

  SlowHeadPeers slow(s.port(), kSlowPeers);
  // The slow peers outlive their grace and are the oldest connections, as in a
  // standing attack.
  std::this_thread::sleep_for(kLanHeadGrace + 1s);

  ASSERT_TRUE(s.reg("fresh-download-001", "download", "fresh.bin").ok);
  const auto started = std::chrono::steady_clock::now();
  const test::LanReply fresh = test::parse_reply(
      test::raw_exchange(s.port(), "GET /lan-transfer/fresh-download-001 HTTP/1.1\r\n\r\n", true, kServedInTime));
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body.size(), big.size());
  EXPECT_LT(std::chrono::steady_clock::now() - started, kServedInTime);

  ASSERT_TRUE(test::send_all(running_upload.get(), std::string_view(upload_body).substr(upload_body.size() / 2)));
  const test::LanReply uploaded =
      test::parse_reply(read_to_end(running_upload.get(), std::chrono::steady_clock::now() + kServedInTime));
  EXPECT_EQ(uploaded.status, 201) << uploaded.body;
  EXPECT_TRUE(test::read_file(s.share() / "up.bin") == upload_body);
  const test::LanReply downloaded =
      test::parse_reply(read_to_end(running_download.get(), std::chrono::steady_clock::now() + kServedInTime));
  EXPECT_EQ(downloaded.body.size(), big.size());
  EXPECT_TRUE(downloaded.body == big);
  // The slow peers were let go for the newcomers, not left waiting in the queue.
  EXPECT_GT(slow.reopened(), 0);
}

// More reopening slow-head connections than slots, from 127.0.0.2: every one
// the server closes comes back at once, so slots are given up again and again.
// A phone on 127.0.0.1 whose head arrives late, after the reopened connections
// have pushed out hundreds of others, is still served: the address holding
// the most waiting connections gives way, never the phone's one connection.
TEST(LanLimits, AReopeningPeerDoesNotShutOutAPhoneWhoseHeadIsLate) {
  constexpr int kSlowPeers = static_cast<int>(kMaxLanConnections) + 44;
  LanServerLimits limits;
  limits.head_timeout = 120s;  // only dropping makes room, as in a standing attack
  constexpr auto kServedInTime = 30s;
  LoopbackServer s(limits);
  const std::string file(256 << 10, 'p');
  s.dir().write("share/phone.bin", file);

  SlowHeadPeers slow(s.port(), kSlowPeers, {"127.0.0.2"});
  std::this_thread::sleep_for(kLanHeadGrace + 1s);

  const std::chrono::milliseconds head_delays[] = {0ms, 250ms, 1000ms};
  for (const auto delay : head_delays) {
    const std::string token = "late-head-phone-" + std::to_string(delay.count());
    ASSERT_TRUE(s.reg(token, "download", "phone.bin").ok);
    const int reopened_before = slow.reopened();
    unique_fd phone = connect_loopback(s.port());
    std::this_thread::sleep_for(delay);
    ASSERT_TRUE(test::send_all(phone.get(), "GET /lan-transfer/" + token + " HTTP/1.1\r\n\r\n"));
    const test::LanReply reply =
        test::parse_reply(read_to_end(phone.get(), std::chrono::steady_clock::now() + kServedInTime));
    EXPECT_EQ(reply.status, 200) << "head " << delay.count() << " ms late: " << reply.body;
    EXPECT_TRUE(reply.body == file) << "head " << delay.count() << " ms late";
    // The reopening went on while the phone waited.
    if (delay > 0ms) {
      EXPECT_GT(slow.reopened(), reopened_before) << "head " << delay.count() << " ms late";
    }
  }
}

// palomir-cmd --lan as a child with its standard input and output on pipes,
// its standard error in `config_home`/stderr, started under the open-file
// limit `files` when one is given.
class LanDriver {
 public:
  explicit LanDriver(const fs::path& config_home, std::optional<rlimit> files = std::nullopt)
      : stderr_path_(config_home / "stderr") {
    fs::create_directories(config_home);
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
      if (files && ::setrlimit(RLIMIT_NOFILE, &*files) != 0) ::_exit(126);
      ::unsetenv("APPDATA");
      ::execl(PALOMIR_CMD, PALOMIR_CMD, "--lan", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = unique_fd(in[1]);
    from_ = unique_fd(out[0]);
  }
  ~LanDriver() {
    to_.reset();
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }
  std::string standard_error() const { return test::read_file(stderr_path_); }
  void send(const Json& call) {
    const std::string line = dump_compact(call) + "\n";
    EXPECT_EQ(::write(to_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The next output line as JSON (null after 10 s without one).
  Json next() {
    while (true) {
      const std::size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        const std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return Json::parse(line);
      }
      pollfd p{from_.get(), POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return Json();
      char buf[4096];
      const ssize_t n = ::read(from_.get(), buf, sizeof buf);
      if (n <= 0) return Json();
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The answer to call `id`, skipping progress records.
  Json answer(int id) {
    for (Json line = next(); !line.is_null(); line = next())
      if (line.contains("ok") && line["id"] == id) return line;
    return Json();
  }

 private:
  fs::path stderr_path_;
  pid_t pid_ = -1;
  unique_fd to_, from_;
  std::string pending_;
};

std::uint64_t peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// The soft "Max open files" of a process.
std::uint64_t soft_open_file_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.rfind("Max open files", 0) == 0) return std::stoull(line.substr(std::string("Max open files").size()));
  return 0;
}

// The connections the LAN server on `port` of process `pid` holds: its TCP
// sockets on that port but the listener.
std::size_t held_connections(pid_t pid, std::uint16_t port) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;
    const std::string target = fs::read_symlink(fd.path(), gone).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  constexpr const char* kListening = "0A";
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t held = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    if (state != kListening && inodes.contains(inode)) ++held;
  }
  return held;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) ++n;
  return n;
}

// Waits until `done` holds, at most `limit`; answers whether it did.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Loopback addresses of eight peers.
const std::vector<const char*> kEightPeers = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                              "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};

// palomir-cmd --lan under `files` with a folder "share" authorised: registers
// download tokens for files in it.
class SharingDriver {
 public:
  SharingDriver(test::TempDir& dir, rlimit files)
      : share_(dir / "share"), driver_((fs::create_directories(share_), dir / "config"), files) {
    const Json first = driver_.next();
    if (!first.contains("lanPort")) throw std::runtime_error("no port line: " + first.dump());
    port_ = first["lanPort"].get<std::uint16_t>();
    root_ = fs::canonical(share_).string();
    if (call("add_authorized_root", {{"path", root_}})["ok"] != true) throw std::runtime_error("no shared folder");
  }
  LanDriver& driver() { return driver_; }
  std::uint16_t port() const { return port_; }
  const fs::path& share() const { return share_; }
  const std::string& root() const { return root_; }
  Json call(const std::string& cmd, const Json& args) {
    driver_.send({{"id", ++id_}, {"cmd", cmd}, {"args", args}});
    return driver_.answer(id_);
  }
  // Sends a call without waiting for its answer.
  void send(const std::string& cmd, const Json& args) { driver_.send({{"id", ++id_}, {"cmd", cmd}, {"args", args}}); }
  // The registration's answer.
  Json reg(const std::string& token, const std::string& file) {
    return call("register_lan_transfer_token",
                {{"registration",
                  {{"token", token}, {"direction", "download"}, {"rootId", root_}, {"relativePath", file}}},
                 {"onProgress", {{"channel", true}}}});
  }

 private:
  fs::path share_;
  LanDriver driver_;
  std::uint16_t port_ = 0;
  std::string root_;
  int id_ = 0;
};

TEST(LanLimits, TheDriverRaisesItsOpenFileLimitToTheHardOne) {
  struct Case {
    rlim_t soft, hard, expected;
  };
  for (const Case c : {Case{256, 4096, 4096}, Case{256, 256, 256}}) {
    test::TempDir dir;
    LanDriver driver(dir / "config", rlimit{c.soft, c.hard});
    ASSERT_TRUE(driver.next().contains("lanPort"));
    EXPECT_EQ(soft_open_file_limit(driver.pid()), c.expected) << "started at " << c.soft << " of " << c.hard;
  }
}

// 556 connections that send nothing, from eight LAN addresses, reopened as the
// server closes them, against palomir-cmd --lan whose limit is 256 open files
// and cannot be raised: the page's commands still find descriptors, and
// downloads registered before and during the flood arrive whole.
TEST(LanLimits, UnderALowOpenFileLimitAFloodLeavesCommandsAndDownloadsWhole) {
  constexpr int kFlood = 556;
  constexpr int kDownloads = 5;
  constexpr auto kServedInTime = 30s;
  test::TempDir dir;
  const fs::path share = dir / "share";
  fs::create_directories(share);
  std::vector<std::string> files;
  for (int i = 0; i < kDownloads; ++i) {
    files.push_back(std::string(1 << 20, static_cast<char>('a' + i)));
    std::ofstream(share / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << files.back();
  }
  LanDriver driver(dir / "config", rlimit{256, 256});
  const Json first = driver.next();
  ASSERT_TRUE(first.contains("lanPort")) << first;
  const std::uint16_t port = first["lanPort"].get<std::uint16_t>();
  const std::string root = fs::canonical(share).string();
  int id = 0;
  const auto call = [&](const std::string& cmd, const Json& args) {
    driver.send({{"id", ++id}, {"cmd", cmd}, {"args", args}});
    return driver.answer(id);
  };
  const auto reg = [&](const std::string& token, int file) {
    return call("register_lan_transfer_token",
                {{"registration", {{"token", token}, {"direction", "download"}, {"rootId", root},
                                   {"relativePath", "f" + std::to_string(file) + ".bin"}}},
                 {"onProgress", {{"channel", true}}}});
  };
  ASSERT_EQ(call("add_authorized_root", {{"path", root}})["ok"], true);
  for (int i = 0; i < kDownloads; ++i) ASSERT_EQ(reg("flood-before-token-" + std::to_string(i), i)["ok"], true);

  SlowHeadPeers flood(port, kFlood, kEightPeers, true);
  const std::size_t slots = lan_connection_capacity(256);
  ASSERT_TRUE(wait_until([&] { return held_connections(driver.pid(), port) >= slots; }, kServedInTime))
      << "the flood never filled the server's " << slots << " slots: it holds " << held_connections(driver.pid(), port);
  for (int i = 0; i < kDownloads; ++i) {
    const Json registered = reg("flood-during-token-" + std::to_string(i), i);
    EXPECT_EQ(registered["ok"], true) << registered;
    const Json listed = call("list_directory", {{"rootId", root}});
    EXPECT_EQ(listed["ok"], true) << listed;
  }
  for (const char* when : {"before", "during"}) {
    for (int i = 0; i < kDownloads; ++i) {
      const std::string token = std::string("flood-") + when + "-token-" + std::to_string(i);
      const test::LanReply r = test::parse_reply(
          test::raw_exchange(port, "GET /lan-transfer/" + token + " HTTP/1.1\r\n\r\n", true, kServedInTime));
      EXPECT_EQ(r.status, 200) << token << ": " << r.body.substr(0, 200);
      EXPECT_TRUE(r.body == files[i]) << token << ": " << r.body.size() << " bytes";
    }
  }
  // The flood was pushed out and came back all along, and the slots never
  // took the descriptors that the commands and transfers needed.
  EXPECT_GT(flood.reopened(), 0);
  EXPECT_EQ(driver.standard_error().find("Too many open files"), std::string::npos)
      << "the server ran out of descriptors: " << driver.standard_error().substr(0, 400);
}

// Forty downloads from eight addresses started at once, at a limit of 256 open
// files: more than there are slots. Each head comes 100 ms after its connection
// (a phone over Wi-Fi): those on their way are not pushed out for the
// newcomers, which wait in the listen queue, and every download arrives whole.
TEST(LanLimits, DownloadsStartedAtOnceBeyondTheSlotsAllArriveWhole) {
  constexpr int kDownloads = 40;
  constexpr auto kHeadLate = 100ms;
  constexpr auto kServedInTime = 30s;
  test::TempDir dir;
  SharingDriver s(dir, rlimit{256, 256});
  ASSERT_GT(kDownloads, static_cast<int>(lan_connection_capacity(256)));
  const std::string file(256 << 10, 'w');
  dir.write("share/w.bin", file);
  for (int i = 0; i < kDownloads; ++i) {
    const Json registered = s.reg("started-at-once-token-" + std::to_string(i), "w.bin");
    ASSERT_EQ(registered["ok"], true) << registered;
  }

  std::vector<unique_fd> downloads;
  for (int i = 0; i < kDownloads; ++i) downloads.push_back(connect_loopback(s.port(), kEightPeers[i % 8]));
  std::this_thread::sleep_for(kHeadLate);  // the heads' own lateness
  for (int i = 0; i < kDownloads; ++i)
    ASSERT_TRUE(test::send_all(downloads[i].get(),
                               "GET /lan-transfer/started-at-once-token-" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
  int whole = 0, without_a_byte = 0;
  for (const unique_fd& fd : downloads) {
    const test::ReadToClose got = test::read_until_closed(fd.get(), std::chrono::steady_clock::now() + kServedInTime);
    if (got.bytes.empty()) ++without_a_byte;
    if (test::parse_reply(got.bytes).body == file) ++whole;
  }
  EXPECT_EQ(whole, kDownloads) << without_a_byte << " of " << kDownloads
                               << " downloads were closed without a byte: connections whose heads were on their way "
                                  "were pushed out for newcomers";
}

// palomir-cmd --lan at a limit of 256 open files runs out of them: 300 saves
// from URLs stall with their files and sockets open while LAN peers come. Once the
// saves end, the server holds as many connections at once as before (one
// peer's share with them), and it said it ran out of descriptors once.
TEST(LanLimits, ABurstOfDescriptorPressureLeavesTheServerServingAsBefore) {
  constexpr int kSaves = 300;
  constexpr auto kInTime = 30s;
  test::TempDir dir;
  SharingDriver s(dir, rlimit{256, 256});
  const std::size_t slots = lan_connection_capacity(256);
  // As many connections as there are slots and more, from eight peers, each
  // with its head begun: how many the server holds at once.
  const auto held_at_once = [&] {
    std::vector<unique_fd> peers;
    for (std::size_t i = 0; i < slots + 8; ++i) {
      peers.push_back(connect_loopback(s.port(), kEightPeers[i % 8]));
      test::send_all(peers.back().get(), "G");
    }
    wait_until([&] { return held_connections(s.driver().pid(), s.port()) >= slots; }, 10s);
    const std::size_t held = held_connections(s.driver().pid(), s.port());
    peers.clear();
    wait_until([&] { return held_connections(s.driver().pid(), s.port()) == 0; }, kInTime);
    return held;
  };
  const std::size_t before = held_at_once();
  EXPECT_EQ(before, slots) << "before the burst";

  const auto gate = std::make_shared<test::Gate>();
  test::LoopbackHttpServer stalling([&](const test::HttpRequest&) {
    test::HttpReply r = test::reply_text(200, "OK", std::string(4096, 's'));
    r.holds.push_back({0, gate});
    return r;
  });
  // Saves into the shared folder, which answer only when they end: nothing
  // else comes out of the driver meanwhile.
  for (int i = 0; i < kSaves; ++i)
    s.send("write_file_from_url", {{"rootId", s.root()},
                                   {"fileName", "saved-" + std::to_string(i) + ".bin"},
                                   {"downloadUrl", stalling.url("/s" + std::to_string(i))}});
  ASSERT_TRUE(wait_until([&] { return open_descriptors(s.driver().pid()) >= 250; }, kInTime))
      << "the saves never took the descriptors: " << open_descriptors(s.driver().pid()) << " open";
  // Peers come while none is left.
  std::vector<unique_fd> during;
  for (const char* from : kEightPeers) {
    during.push_back(connect_loopback(s.port(), from));
    test::send_all(during.back().get(), "G");
  }
  const auto ran_out = [&] { return s.driver().standard_error().find("Too many open files") != std::string::npos; };
  ASSERT_TRUE(wait_until(ran_out, kInTime)) << "the server never ran out of descriptors";
  during.clear();
  gate->open();
  ASSERT_TRUE(wait_until([&] { return open_descriptors(s.driver().pid()) < 32; }, kInTime))
      << "the saves kept their descriptors: " << open_descriptors(s.driver().pid()) << " open";

  // The table follows the free descriptors back within a moment.
  std::size_t after = 0;
  wait_until([&] { return (after = held_at_once()) >= slots; }, kInTime);
  EXPECT_EQ(after, before) << "after the burst the server holds " << after << " connections at once, before it "
                           << before;
  const std::string console = s.driver().standard_error();
  std::size_t reports = 0;
  for (std::size_t at = console.find(kAcceptFailed); at != std::string::npos; at = console.find(kAcceptFailed, at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << "the burst was reported " << reports << " times: " << console.substr(0, 300);
}

TEST(LanLimits, DriverServesAGibibyteByteForByteInFlatMemory) {
  test::TempDir dir;
  const fs::path share = dir / "share";
  fs::create_directories(share);
  const fs::path big = share / "big.bin";
  {
    // A pattern that differs from block to block, so a misplaced block shows.
    std::ofstream f(big, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::uint32_t i = 0; i < 1024; ++i) {
      for (std::size_t j = 0; j < block.size(); j += 4) std::memcpy(&block[j], &i, 4);
      block[i] = static_cast<char>(i * 7);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  LanDriver driver(dir / "config");
  const Json first = driver.next();
  ASSERT_TRUE(first.contains("lanPort")) << first;
  const std::uint16_t port = first["lanPort"].get<std::uint16_t>();
  const std::string root = fs::canonical(share).string();
  driver.send({{"id", 1}, {"cmd", "add_authorized_root"}, {"args", {{"path", root}}}});
  ASSERT_EQ(driver.answer(1)["ok"], true);
  driver.send({{"id", 2},
               {"cmd", "register_lan_transfer_token"},
               {"args",
                {{"registration", {{"token", "gibibyte-token-01"}, {"direction", "download"}, {"rootId", root},
                                   {"relativePath", "big.bin"}}},
                 {"onProgress", {{"channel", true}}}}}});
  ASSERT_EQ(driver.answer(2)["ok"], true);
  const std::uint64_t rss_before = peak_rss_kib(driver.pid());

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/lan-transfer/gibibyte-token-01";
  const std::string cmp = test::run_shell("curl -s " + url + " | cmp - " + big.string() + " && echo same");
  EXPECT_EQ(cmp, "same\n");
  // No buffer grows with the file: the peak stays within a few MiB of the start.
  EXPECT_LT(peak_rss_kib(driver.pid()), rss_before + 16 * 1024);

  // Progress reached the page: the last record covers the whole file.
  Json last;
  for (Json line = driver.next(); !line.is_null() && line.contains("record"); line = driver.next()) {
    last = line["record"];
    if (last["savedBytes"] == 1ull << 30) break;
  }
  EXPECT_EQ(last["percent"], 100);
}

}  // namespace
}  // namespace palomir
