/*
 * Runs the open commands through CommandRunner with a fake opener program first on PATH, and
 * checks both the answer of each command and what the program received. Rejected inputs must add
 * no call, because the recorded argument lists are compared as a whole with those of the accepted
 * inputs. The opener is a separate process, so its records and its exit are polled for. PATH is
 * state of the whole process and has to be changed before a command runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "files/system_open.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CommandRunner;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// A fake opener on PATH that writes each call's arguments, NUL-separated after
// their count, to a file of its own in `dir`.
class RecordingOpener {
 public:
  // Members are built in declaration order, so bin_ exists when path_env_ puts it in front of
  // PATH. The old PATH stays behind it because the script itself needs mv.
  RecordingOpener() : path_env_("PATH", (bin_.path().string() + ":" + std::getenv("PATH")).c_str()) {
    const fs::path script = bin_ / kSystemOpener;
    // The shell's process id, $$, gives each call its own file. The record is written under a .tmp
    // name and then renamed, so calls() cannot read one that is half written.
    std::ofstream(script) << "#!/bin/sh\n"
                             "f=\"" << calls_.path().string() << "/call.$$\"\n"
                             "{ printf '%s' \"$#\"; for a; do printf '\\0%s' \"$a\"; done; } > \"$f.tmp\"\n"
                             "mv \"$f.tmp\" \"$f\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // The argument lists of the calls so far, waiting up to 5 s for `count`.
  std::vector<std::vector<std::string>> calls(std::size_t count) const {
    std::vector<std::vector<std::string>> found;
    for (int i = 0; i < 100; ++i) {
      // Each round reads the whole directory again, so records kept from the round before would be
      // counted twice.
      found.clear();
      for (const auto& entry : fs::directory_iterator(calls_.path())) {
        if (entry.path().extension() == ".tmp") continue;
        const std::string text = read_file(entry.path());
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
          const std::size_t end = text.find('\0', start);
          fields.push_back(text.substr(start, end - start));
          if (end == std::string::npos) break;
          start = end + 1;
        }
        EXPECT_EQ(fields.front(), std::to_string(fields.size() - 1));
        found.emplace_back(fields.begin() + 1, fields.end());
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    }
    // After 100 rounds a list that is still too short is returned as it is; the caller's
    // comparison reports it.
    return found;
  }

 private:
  TempDir bin_;
  TempDir calls_;
  ScopedEnv path_env_;
};

// The children of this process, from /proc.
std::string children() {
  std::string all;
  // The kernel lists a child under the thread that started it, so the lists of all threads are
  // joined.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) all += read_file(task.path() / "children");
  return all;
}

TEST(SystemOpen, EachOpenPassesExactlyOneArgument) {
  RecordingOpener opener;
  TempDir dir;
  const fs::path folder = dir / "my folder";
  fs::create_directories(folder);
  const std::string file = dir.write("a file.txt", "x").string();
  TempDir config;
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  CommandRunner runner;
  const auto root = runner.call("add_authorized_root", Json{{"path", dir.path().string()}});
  ASSERT_TRUE(root.ok) << root.error;
  const std::string root_id = root.value["id"];
  // The file command is expected to pass the resolved path, whereas the folder command passes its
  // trimmed input.
  const std::string canonical_file = fs::canonical(file).string();
  struct Case {
    const char* name;
    Json args;
    std::string error;     // empty: opened
    std::string argument;  // what the opener receives
  };
  const std::vector<Case> cases = {
      {"open_external_url", {{"url", "  https://example.test/a b?c=1 "}}, "", "https://example.test/a b?c=1"},
      {"open_external_url", {{"url", "\u3000http://"}}, "", "http://"},
      {"open_external_url", {{"url", "HTTPS://example.test/"}}, kOnlyHttpLinks, ""},
      {"open_external_url", {{"url", "Http://example.test/"}}, kOnlyHttpLinks, ""},
      {"open_external_url", {{"url", "file:///etc/passwd"}}, kOnlyHttpLinks, ""},
      {"open_external_url", {{"url", "ftp://example.test/"}}, kOnlyHttpLinks, ""},
      {"open_external_url", {{"url", "mailto:a@example.test"}}, kOnlyHttpLinks, ""},
      {"open_authorized_file", {{"rootId", root_id}, {"relativePath", "a file.txt"}}, "", canonical_file},
      {"open_authorized_file", {{"rootId", root_id}, {"relativePath", "my folder"}}, "只能下载文件，不能下载文件夹。", ""},
      {"open_authorized_file", {{"rootId", "/elsewhere"}, {"relativePath", "a file.txt"}}, "目录未授权。", ""},
      {"open_directory_in_file_manager", {{"path", " " + folder.string() + "\n"}}, "", folder.string()},
      {"open_directory_in_file_manager", {{"path", " \t "}}, kEmptyFolderPath, ""},
      {"open_directory_in_file_manager", {{"path", file}}, kNotAFolder + file, ""},
      {"open_directory_in_file_manager", {{"path", " /no/such/folder "}}, std::string(kFolderMissing) + "/no/such/folder", ""},
  };
  std::vector<std::vector<std::string>> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + c.args.dump());
    const auto answer = runner.call(c.name, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.error;
      EXPECT_TRUE(answer.value.is_null());
      // Each accepted case adds a list of one, so an argument split at the space in "my folder"
      // would give a longer list and fail.
      expected.push_back({c.argument});
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.error, c.error);
    }
  }
  auto calls = opener.calls(expected.size());
  // Records are found in directory order, not call order. Sorting both sides removes the order but
  // still counts duplicates.
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);

  // The openers were reaped: no child (zombie or not) is left.
  for (int i = 0; i < 100 && !children().empty(); ++i) std::this_thread::sleep_for(50ms);
  // The loop also ends after 100 waits with a child left, so this check decides the result.
  EXPECT_EQ(children(), "");
}

// PATH names one empty directory, so the opener is not found (ENOENT, 2). The folder passed does
// exist, which leaves the launch as the step that fails.
TEST(SystemOpen, MissingOpenerIsReported) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  CommandRunner runner;
  const auto url = runner.call("open_external_url", Json{{"url", "https://example.test/"}});
  EXPECT_EQ(url.error, "打开浏览器失败：No such file or directory (os error 2)");
  const auto folder = runner.call("open_directory_in_file_manager", Json{{"path", empty.path().string()}});
  EXPECT_EQ(folder.error, "打开资源管理器失败：No such file or directory (os error 2)");
}

}  // namespace
}  // namespace palomir
