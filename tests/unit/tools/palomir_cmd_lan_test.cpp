// `palomir-cmd --lan` started with SIGPIPE at its default action, as a shell
// or service manager may start a program: a download its client cuts ends that
// transfer only, and the next registration and download are served.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "support/file_tree.hpp"
#include "support/lan_loopback.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the driver may take to answer one command.
constexpr auto kAnswerWait = 10s;
// Larger than what the loopback socket buffers hold, so the server is still
// sending when its client cuts the download.
constexpr std::size_t kFileBytes = 32u << 20;

// palomir-cmd --lan over a socket pair (a write to a driver that died fails
// instead of raising SIGPIPE in the test), with SIGPIPE at its default action
// and unblocked whatever this test program inherited.
class LanDriver {
 public:
  explicit LanDriver(const std::filesystem::path& config_home) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    io_.reset(pair[0]);
    const unique_fd child_end(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_end.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, child_end.get(), 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_signal, none;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &pipe_signal);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const std::string config = "XDG_CONFIG_HOME=" + config_home.string();
    char* const argv[] = {const_cast<char*>(PALOMIR_CMD), const_cast<char*>("--lan"), nullptr};
    char* const envp[] = {const_cast<char*>(config.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, PALOMIR_CMD, &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) throw std::runtime_error("posix_spawn");
  }

  ~LanDriver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The next line that is JSON, or nothing when none came in time.
  std::optional<Json> next_line() {
    const auto deadline = Clock::now() + kAnswerWait;
    while (true) {
      const std::size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        const std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        if (line.starts_with("{")) return Json::parse(line);
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{io_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::recv(io_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Sends the command without waiting for its answer; false when it could not be sent.
  bool send(const std::string& cmd, const Json& args) {
    const std::string line = Json{{"id", ++last_id_}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    return test::send_all(io_.get(), line);
  }

  // The answer line of the command, or nothing when none came in time.
  std::optional<Json> call(const std::string& cmd, const Json& args) { return answer_to(send_call(cmd, args)); }

  // Sends the command without waiting for its answer; answers its id (one that could not be
  // sent gets no answer).
  int send_call(const std::string& cmd, const Json& args) {
    send(cmd, args);
    return last_id_;
  }

  // The answer line of call `id`, skipping other lines, or nothing when none came in time.
  std::optional<Json> answer_to(int id) {
    while (auto next = next_line())
      if (next->contains("ok") && next->value("id", 0) == id) return next;
    return std::nullopt;
  }

  // Ends the driver at once, as a kill -9 or a power cut does.
  void kill_now() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Ends the input and answers how the driver ended (its wait status).
  int finish() {
    ::shutdown(io_.get(), SHUT_WR);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  unique_fd io_;
  pid_t pid_ = -1;
  std::string pending_;
  int last_id_ = 0;
};

// How a driver that ended did so, from its wait status.
std::string ending(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

std::string get_request(const std::string& token) {
  return "GET /lan-transfer/" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Reads at least `bytes` of the answer (or what comes within the wait).
void read_at_least(int fd, std::size_t bytes) {
  std::size_t got = 0;
  char buffer[65536];
  const auto deadline = Clock::now() + kAnswerWait;
  while (got < bytes && Clock::now() < deadline) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, bytes - got), 0);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
}

TEST(LanDriver, ADownloadCutByItsClientEndsOnlyThatTransfer) {
  test::TempDir home, shared;
  const std::string content = test::pattern(kFileBytes);
  shared.write("big.bin", content);
  LanDriver driver(home.path());
  const std::optional<Json> first = driver.next_line();
  ASSERT_TRUE(first && first->contains("lanPort")) << "no port line";
  const auto port = (*first)["lanPort"].get<std::uint16_t>();
  const std::optional<Json> added = driver.call("add_authorized_root", {{"path", shared.path().string()}});
  ASSERT_TRUE(added && (*added)["ok"].get<bool>()) << (added ? added->dump() : "no answer");
  const std::string root_id = (*added)["value"]["id"];

  auto reg = [&](const std::string& token) {
    const Json registration = {{"token", token}, {"direction", "download"}, {"rootId", root_id},
                               {"relativePath", "big.bin"}};
    // The answer names the machine's LAN address, which a machine without a
    // route may not have; the token is registered all the same.
    return driver.call("register_lan_transfer_token", {{"registration", registration}, {"onProgress", {{"channel", true}}}})
        .has_value();
  };

  struct Cut {
    const char* what;
    std::size_t read_before;  // bytes of the answer read before the cut
    bool reset;               // a reset; otherwise a close with unread bytes waiting
  };
  const Cut cuts[] = {
      {"reset after 1 MiB", 1u << 20, true},
      {"reset before reading", 0, true},
      {"closed after 4 MiB", 4u << 20, false},
  };
  int n = 0;
  for (const Cut& c : cuts) {
    const std::string suffix = std::to_string(n++);
    if (!reg("cut-download-token-" + suffix)) FAIL() << c.what << ": no answer, " << ending(driver.finish());
    {
      const unique_fd client = test::connect_loopback(port);
      ASSERT_TRUE(test::send_all(client.get(), get_request("cut-download-token-" + suffix)));
      read_at_least(client.get(), c.read_before);
      if (c.reset) {
        const linger abort_on_close{1, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
      }
    }
    // Time for the server's next send, which meets the cut.
    std::this_thread::sleep_for(200ms);

    if (!reg("whole-download-token-" + suffix))
      FAIL() << c.what << ": no answer after the cut, " << ending(driver.finish());
    const test::LanReply whole = test::parse_reply(
        test::raw_exchange(port, get_request("whole-download-token-" + suffix), true, kAnswerWait));
    EXPECT_EQ(whole.status, 200) << c.what;
    EXPECT_EQ(whole.body.size(), kFileBytes) << c.what;
    EXPECT_TRUE(whole.body == content) << c.what << ": the download is not the file";
  }
  const int status = driver.finish();
  EXPECT_EQ(ending(status), "exit status 0");
}

// The program is killed while a relay pull fills an upload's partial; after
// the restart a LAN resume of the same transfer states another total. The
// bytes of two files must not join: the resume is refused and the partial
// kept, and the true total then completes a file equal to its source.
TEST(LanDriver, APullKilledMidwayLeavesAPartialThatOnlyItsOwnFileCompletes) {
  constexpr std::size_t kTotal = 4u << 20, kCut = 2u << 20, kOtherTotal = 3u << 20;
  const std::string source = test::pattern(kTotal);
  const std::string other = std::string(kOtherTotal, '#');
  test::TempDir home, shared;
  const std::filesystem::path partial = shared / ".s.bin.t-7.palomir.part";
  test::LoopbackHttpServer relay([&](const test::HttpRequest& r) {
    test::HttpReply reply = test::serve_file(r, source);
    reply.holds.push_back({kCut, std::make_shared<test::Gate>()});  // never opened
    return reply;
  });
  auto start = [&](LanDriver& driver) -> std::pair<std::uint16_t, std::string> {
    const std::optional<Json> first = driver.next_line();
    if (!first || !first->contains("lanPort")) return {0, ""};
    const std::optional<Json> added = driver.call("add_authorized_root", {{"path", shared.path().string()}});
    if (!added || !(*added)["ok"].get<bool>()) return {0, ""};
    return {(*first)["lanPort"].get<std::uint16_t>(), (*added)["value"]["id"]};
  };
  {
    LanDriver pulling(home.path());
    const auto [port, root_id] = start(pulling);
    ASSERT_NE(port, 0) << "the first run did not start";
    ASSERT_TRUE(pulling.send("write_file_from_url_resumable",
                             {{"rootId", root_id}, {"fileName", "s.bin"}, {"transferId", "t-7"},
                              {"totalSize", kTotal}, {"downloadUrl", relay.url("/s")}}));
    const auto deadline = Clock::now() + kAnswerWait;
    while (!(std::filesystem::exists(partial) && std::filesystem::file_size(partial) == kCut) && Clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(std::filesystem::exists(partial) ? std::filesystem::file_size(partial) : 0, kCut)
        << "the pull did not reach the cut";
    pulling.kill_now();
  }

  LanDriver restarted(home.path());
  const auto [port, root_id] = start(restarted);
  ASSERT_NE(port, 0) << "the second run did not start";
  auto resume = [&, port = port, root_id = root_id](const std::string& token, std::uint64_t total,
                                                    const std::string& file) {
    const Json registration = {{"token", token}, {"direction", "upload"}, {"rootId", root_id},
                               {"fileName", "s.bin"}, {"transferId", "t-7"}, {"totalSize", total}};
    const auto reg = restarted.call("register_lan_transfer_token",
                                    {{"registration", registration}, {"onProgress", {{"channel", true}}}});
    EXPECT_TRUE(reg) << "no answer to the registration";
    const std::string rest = file.substr(kCut);
    const std::string request = "POST /lan-transfer/" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Range: bytes " +
                                std::to_string(kCut) + "-" + std::to_string(total - 1) + "/" + std::to_string(total) +
                                "\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n" + rest;
    return test::parse_reply(test::raw_exchange(port, request, true, kAnswerWait));
  };
  const test::LanReply other_total = resume("killed-pull-token-other", kOtherTotal, other);
  EXPECT_EQ(other_total.body, R"({"ok":false,"message":"续传的文件大小与已保存部分不符：接收端为 4194304 字节，本次为 3145728 字节。"})")
      << "a resume of another file's size was let onto the killed pull's bytes";
  EXPECT_FALSE(std::filesystem::exists(shared / "s.bin")) << "a file was completed from two files";
  ASSERT_TRUE(std::filesystem::exists(partial)) << "the partial went";
  EXPECT_TRUE(test::read_file(partial) == source.substr(0, kCut)) << "the partial changed";

  const test::LanReply true_total = resume("killed-pull-token-true", kTotal, source);
  EXPECT_EQ(true_total.body, R"({"ok":true,"completed":true,"offset":4194304})");
  EXPECT_TRUE(std::filesystem::exists(shared / "s.bin") && test::read_file(shared / "s.bin") == source)
      << "the completed file is not its source";
  EXPECT_EQ(ending(restarted.finish()), "exit status 0");
}

// Progress records carry their call's id while the call is unanswered and
// their channel alone after it: a LAN registration is answered before its
// transfer runs, and a driver that serves for days must not keep every
// answered call's id.
TEST(LanDriver, RecordsCarryTheirCallsIdOnlyUntilItsAnswer) {
  test::TempDir home, shared;
  const std::string content = test::pattern(3u << 20);
  shared.write("file.bin", content);
  test::LoopbackHttpServer source([&](const test::HttpRequest& request) { return test::serve_file(request, content); });
  LanDriver driver(home.path());
  const std::optional<Json> first = driver.next_line();
  ASSERT_TRUE(first && first->contains("lanPort")) << "no port line";
  const auto port = (*first)["lanPort"].get<std::uint16_t>();
  const std::optional<Json> added = driver.call("add_authorized_root", {{"path", shared.path().string()}});
  ASSERT_TRUE(added && (*added)["ok"].get<bool>()) << (added ? added->dump() : "no answer");

  // The records that come out until one covers the whole file.
  const auto records_until_whole = [&] {
    std::vector<Json> records;
    while (std::optional<Json> line = driver.next_line()) {
      if (!line->contains("record")) continue;
      records.push_back(*line);
      if ((*line)["record"]["savedBytes"] == content.size()) break;
    }
    return records;
  };

  struct Case {
    const char* what;
    std::function<int()> run;  // answers the call's id
    bool records_carry_the_id;
  };
  const Case cases[] = {
      {"a save's records come while it is unanswered",
       [&] {
         return driver.send_call("save_url_to_path_with_progress",
                                 {{"downloadUrl", source.url("/file.bin")},
                                  {"targetPath", (home.path() / "saved.bin").string()},
                                  {"onProgress", {{"channel", true}}}});
       },
       true},
      {"a LAN download's come after its registration was answered",
       [&] {
         const Json registration = {{"token", "answered-registration-01"}, {"direction", "download"},
                                    {"rootId", (*added)["value"]["id"]}, {"relativePath", "file.bin"}};
         const int id = driver.send_call("register_lan_transfer_token",
                                         {{"registration", registration}, {"onProgress", {{"channel", true}}}});
         const std::optional<Json> answer = driver.answer_to(id);
         EXPECT_TRUE(answer) << "the registration was not answered";
         const test::LanReply got = test::parse_reply(test::raw_exchange(
             port, "GET /lan-transfer/answered-registration-01 HTTP/1.1\r\n\r\n", true, kAnswerWait));
         EXPECT_TRUE(got.body == content) << "the download is not the file";
         return id;
       },
       false},
  };
  for (const Case& c : cases) {
    const int id = c.run();
    const std::vector<Json> records = records_until_whole();
    ASSERT_FALSE(records.empty()) << c.what << ": no record";
    EXPECT_EQ(records.back()["record"]["savedBytes"], content.size()) << c.what << ": the last record";
    for (const Json& record : records) {
      if (c.records_carry_the_id) {
        EXPECT_EQ(record.value("id", 0), id) << c.what << ": " << record.dump();
      } else {
        EXPECT_FALSE(record.contains("id"))
            << c.what << ": a record after the answer carries a stale id: " << record.dump();
      }
    }
  }
}

}  // namespace
}  // namespace palomir
