/*
 * Runs the save_update_deb and install_update_deb commands through one CommandRunner, with TMPDIR
 * pointed at a fresh folder so the saves land in palomir-update inside it. The saves share that
 * folder and run in table order; the later checks of its mode, of a planted link and of refused
 * installs all rely on what those saves left there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::CommandRunner;
using test::ScopedEnv;
using test::TempDir;

// Reads each byte as unsigned char, so 0xFF becomes 255; a signed char would give -1 instead.
Json byte_list(std::string_view bytes) {
  Json list = Json::array();
  for (unsigned char b : bytes) list.push_back(b);
  return list;
}

TEST(UpdateCommands, SaveUpdateDebWritesTheLastNamePartIntoThePrivateFolder) {
  const TempDir tmp;
  // Must be in force before the first save, and is declared ahead of the runner so that it
  // outlives it.
  const ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  CommandRunner runner;
  const fs::path folder = tmp / "palomir-update";
  std::string all_bytes;
  // Covers zero bytes and sequences that are not valid UTF-8, which any handling of the data as
  // text would damage.
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);

  struct Case {
    const char* what;
    std::string filename;
    std::string bytes;
    std::string saved_name;
  };
  // Both kinds of slash separate parts and trailing ones are dropped, so "pkgs/latest/" gives
  // "latest"; when no part is left the name is update.deb. Order matters: the last case overwrites
  // the c.deb of the second.
  const std::vector<Case> cases = {
      {"Windows folder part, blank in the name", "C:\\Users\\me\\Downloads\\palomir 1.2.0.deb", all_bytes, "palomir_1.2.0.deb"},
      {"slash folder part", "a/b/c.deb", "abc", "c.deb"},
      {"trailing separator ignored", "pkgs/latest/", "x", "latest"},
      {"empty name", "", "", "update.deb"},
      {"only separators", "\\/", "y", "update.deb"},
      {"every blank replaced", "x y  z.deb", "z", "x_y__z.deb"},
      {"same name again replaces the file", "a/b/c.deb", "second", "c.deb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = runner.call("save_update_deb", Json{{"data", byte_list(c.bytes)}, {"filename", c.filename}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, (folder / c.saved_name).string());
    EXPECT_EQ(test::read_file(folder / c.saved_name), c.bytes);
  }
  struct stat st;
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits along with the permissions, so none of them
  // may be set either. lstat reports on the entry itself, so a link in place of the folder would
  // not pass on its target's mode.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A link planted under a package name is not written through.
  tmp.write("victim", "keep");
  fs::create_symlink(tmp / "victim", folder / "planted.deb");
  const auto planted = runner.call("save_update_deb", Json{{"data", byte_list("evil")}, {"filename", "planted.deb"}});
  ASSERT_FALSE(planted.ok);
  EXPECT_TRUE(planted.error.starts_with("写入更新包失败：")) << planted.error;
  EXPECT_EQ(test::read_file(tmp / "victim"), "keep");

  // Saved bytes were never verified, so they cannot be installed.
  const auto install = runner.call("install_update_deb", Json{{"path", (folder / "c.deb").string()}, {"password", "pw"}});
  ASSERT_FALSE(install.ok);
  EXPECT_EQ(install.error, "拒绝安装：更新包不是本程序下载并校验过的");
  const auto blank = runner.call("install_update_deb", Json{{"path", "  "}, {"password", "pw"}});
  EXPECT_EQ(blank.error, "更新包路径为空");
}

}  // namespace
}  // namespace palomir
