// A download of 1 GiB through the test driver, killed with SIGKILL part-way,
// resumes in a second run with a Range request and ends byte-identical.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/driver.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace palomir {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;

constexpr std::uint64_t kSize = 1ull << 30;
// The first answer pauses here, so the kill lands at a known length.
constexpr std::uint64_t kStallAt = 300ull << 20;

// Byte i of the served file: varied enough that a misplaced block shows.
void generate(std::uint64_t offset, char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t at = offset + i;
    out[i] = static_cast<char>((at * 131) ^ (at >> 12) ^ (at >> 24));
  }
}

std::uint64_t length_of(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

TEST(ResumeAfterKill, GibibyteDownloadKilledMidwayEndsByteIdentical) {
  test::TempDir home, dir;
  test::LoopbackHttpServer server([](const HttpRequest& r) {
    HttpReply reply = serve_generated(r, kSize, generate);
    if (!r.header("Range")) reply.holds = {{kStallAt, std::make_shared<test::Gate>()}};  // never opened
    return reply;
  });
  const auto target = dir / "big.bin";
  const auto partial = dir / ".big.bin.palomir.part";
  const std::string call = dump_compact(Json{{"id", 1},
                                             {"cmd", "download_url_to_path"},
                                             {"args", {{"downloadUrl", server.url("/big")},
                                                       {"targetPath", target.string()}}}}) + "\n";

  // First run: the driver reads its call from a pipe that stays open, so it
  // is still downloading when it is killed.
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string config = "XDG_CONFIG_HOME=" + home.path().string();
  char* const argv[] = {const_cast<char*>(PALOMIR_CMD), nullptr};
  char* const envp[] = {const_cast<char*>(config.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, PALOMIR_CMD, &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ASSERT_EQ(::write(in[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (length_of(partial) < kStallAt && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(length_of(partial), kStallAt);
  ASSERT_FALSE(std::filesystem::exists(target));

  // Second run: asks for the rest and completes the file.
  const auto run = test::run_driver({Json::parse(call)}, home.path());
  const Json& answer = run.answer(1);
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_EQ(answer["value"], (Json{{"path", target.string()}, {"size", kSize}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kStallAt) + "-");
  EXPECT_FALSE(std::filesystem::exists(partial));

  std::ifstream saved(target, std::ios::binary);
  std::vector<char> got(1 << 20), want(1 << 20);
  std::uint64_t at = 0;
  while (saved.read(got.data(), static_cast<std::streamsize>(got.size())) || saved.gcount() > 0) {
    const auto n = static_cast<std::size_t>(saved.gcount());
    generate(at, want.data(), n);
    ASSERT_EQ(std::memcmp(got.data(), want.data(), n), 0) << "differs in the MiB at " << at;
    at += n;
  }
  EXPECT_EQ(at, kSize);
}

}  // namespace
}  // namespace palomir
