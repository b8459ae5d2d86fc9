// The clipboard commands, headless and over a desktop that keeps the
// clipboard in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/desktop_services.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using test::CommandRunner;
using test::TempDir;
using Paths = std::vector<std::string>;

// A clipboard in memory, standing in for the window's.
class FakeDesktop : public DesktopServices {
 public:
  Status copy_text(const std::string& text) override {
    texts.push_back(text);
    return {};
  }
  // Replaces the earlier list, as a clipboard does, while copy_text appends, so a test can see how
  // often text was copied.
  Status copy_files(const std::vector<std::string>& paths) override {
    files = paths;
    return {};
  }
  Result<std::vector<std::string>> clipboard_file_paths() override { return files; }
  Paths texts;
  Paths files;
};

class ClipboardCommands : public ::testing::Test {
 protected:
  // The installed desktop is a local of the test body and is already destroyed here; clearing the
  // pointer keeps it from dangling and leaves the next test headless.
  void TearDown() override { install_desktop_services(nullptr); }
  CommandRunner runner;
  TempDir dir;
};

TEST_F(ClipboardCommands, HeadlessAnswersClearly) {
  const std::string file = dir.write("f.txt", "x").string();
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  // The file errors must win even though no desktop is installed. A folder counts as no file, and
  // the path with a leading space is looked up as given, not trimmed to the real one.
  const std::vector<Case> cases = {
      {"copy_text_to_clipboard", {{"text", "hi"}}, kNoDesktopSession},
      {"copy_file_to_clipboard", {{"path", file}}, kNoDesktopSession},
      // The file is checked before the desktop is asked for.
      {"copy_file_to_clipboard", {{"path", dir.path().string()}}, "文件不存在，无法复制。"},
      {"copy_file_to_clipboard", {{"path", (dir / "nothing").string()}}, "文件不存在，无法复制。"},
      {"copy_file_to_clipboard", {{"path", " " + file}}, "文件不存在，无法复制。"},
      {"read_clipboard_file_paths", Json::object(), kNoDesktopSession},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + c.args.dump());
    const auto answer = runner.call(c.name, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.error);
  }
}

TEST_F(ClipboardCommands, RoundTripThroughTheDesktop) {
  FakeDesktop desktop;
  install_desktop_services(&desktop);
  // Line endings, a tab, a control byte and Chinese text must all arrive unchanged.
  const std::string text = "第一行\r\n second line\t\x01";
  EXPECT_TRUE(runner.call("copy_text_to_clipboard", Json{{"text", text}}).ok);
  EXPECT_EQ(desktop.texts, Paths{text});

  const std::string file = dir.write("it's ‘quoted’.txt", "x").string();
  EXPECT_TRUE(runner.call("copy_file_to_clipboard", Json{{"path", file}}).ok);
  EXPECT_EQ(desktop.files, Paths{file});

  // Only the files come back, in clipboard order.
  const std::string other = dir.write("b.txt", "y").string();
  // Four entries go in; the folder and the deleted path are dropped, leaving the two files with
  // b.txt still first.
  desktop.files = {other, dir.path().string(), file, (dir / "deleted").string()};
  // An argument the command does not know is ignored, not refused.
  const auto read = runner.call("read_clipboard_file_paths", Json{{"ignored", 1}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, (Json{other, file}));
}

}  // namespace
}  // namespace palomir
