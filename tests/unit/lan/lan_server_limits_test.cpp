#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "base/unique_fd.hpp"
#include "lan/socket_connection.hpp"
#include "support/lan_loopback.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace palomir {
namespace {

using test::LoopbackServer;

unique_fd connect_loopback(std::uint16_t port) {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// True when the server closed the connection by `until` (whatever it sent first).
bool closed_by(int fd, std::chrono::steady_clock::time_point until) {
  char buf[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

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

TEST(LanLimits, IdleConnectionsNeitherBlockNorLinger) {
  LanServerLimits limits;
  limits.head_timeout = kIdleHeadTimeout;
  LoopbackServer s(limits);
  s.dir().write("share/one.bin", std::string(1 << 20, 'o'));
  std::vector<unique_fd> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_loopback(s.port()));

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
  EXPECT_EQ(closed, 200);
}

// palomir-cmd --lan as a child with its standard input and output on pipes.
class LanDriver {
 public:
  explicit LanDriver(const fs::path& config_home) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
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
