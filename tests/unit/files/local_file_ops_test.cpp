/*
 * Runs the file operations against real temporary folders and checks two things after a call: the
 * answered path or exact error text, and what the disk then holds. Table cases write a failure as
 * "!" followed by the whole expected message. The move and copy tables build a new tree for each
 * case, while the text-writing cases share one folder and run in order. Calls given the empty
 * folder list use paths as they are; copies into a root need the fixture below, which registers
 * its folder and supplies the id.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "files/local_file_ops.hpp"
#include "files/target_folder.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;

// No folder is authorised: the paths are taken as they are passed.
AuthorizedFolders nowhere = AuthorizedFolders::create();

// A taken name is never overwritten: moving src/a.txt into dst, which already holds a.txt, gives
// "dst/a (1).txt", and the older file keeps its text. A missing target folder is created with its
// parents.
TEST(MoveFileToDirectory, RenamesUnderAFreeNameOrFails) {
  const struct {
    const char* what;
    const char* source;  // inside the temporary folder
    const char* target_dir;
    std::string expected;  // path answered (relative), or "!" and the failure
  } cases[] = {
      {"into a new folder", "src/a.txt", "new/deeper", "new/deeper/a.txt"},
      {"name taken", "src/a.txt", "dst", "dst/a (1).txt"},
      {"a folder is not a file", "src", "dst", "!源文件不存在，无法移动。"},
      {"nothing there", "src/none.txt", "dst", "!源文件不存在，无法移动。"},
      {"target folder is a file", "src/a.txt", "dst/a.txt", "!创建目标目录失败：Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    test::TempDir t;
    t.write("src/a.txt", "moved");
    t.write("dst/a.txt", "already here");
    auto r = move_file_to_directory(nowhere, t / c.source, t / c.target_dir);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.expected.substr(1)) << c.what;
      // A failed move must leave the source where it was with its content intact.
      EXPECT_EQ(test::read_file(t / "src/a.txt"), "moved") << c.what;
      EXPECT_FALSE(fs::exists(t / "new")) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r.value(), (t / c.expected).string()) << c.what;
    EXPECT_EQ(test::read_file(t / c.expected), "moved");
    EXPECT_FALSE(fs::exists(t / "src/a.txt"));
    EXPECT_EQ(test::read_file(t / "dst/a.txt"), "already here");
  }
}

// A failed stat on either path counts as "not another file system", so a machine without /dev/shm
// skips the test below instead of failing it.
bool on_other_file_system(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

TEST(MoveFileToDirectory, CopiesAcrossFileSystems) {
  test::TempDir disk;
  const fs::path shm = "/dev/shm";
  // A rename cannot cross devices, so the move has to copy and then delete. On a single device
  // this test would only repeat the rename case.
  if (!on_other_file_system(disk.path(), shm)) GTEST_SKIP() << "no second file system at /dev/shm";
  // /dev/shm is shared by all processes, so the process id keeps parallel runs from using the same
  // file.
  const fs::path source = shm / ("palomir-move-" + std::to_string(::getpid()) + ".txt");
  { std::ofstream(source) << "across"; }
  // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a copy that
  // forgot to carry the permissions over would show.
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Taking the name beforehand makes the copying route pick a free name too, just as the rename
  // route does.
  disk.write("dst/" + source.filename().string(), "old");
  auto r = move_file_to_directory(nowhere, source, disk / "dst");
  ASSERT_TRUE(r) << r.error();
  const fs::path expected = disk / "dst" / (source.stem().string() + " (1).txt");
  EXPECT_EQ(r.value(), expected.string());
  EXPECT_EQ(test::read_file(expected), "across");
  EXPECT_EQ(fs::status(expected).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(test::read_file(disk / "dst" / source.filename()), "old");
}

// Layout for the copy tests: root/ is the authorised folder, drop/ holds what is dragged in, and
// outside/ is a sibling that a ".." path could reach.
struct Roots : test::AuthorisedFolder {
  Roots() {
    tmp.write("root/a.txt", "in root");
    tmp.write("root/sub/keep", "");
    tmp.write("drop/a.txt", "dropped");
    tmp.write("outside/keep", "");
    fs::create_directory(tmp / "drop/folder");
  }
};

// The table also fixes the order of checks. A dropped folder with an unknown root id reports the
// folder, not the id, so the source is examined before the root is looked up. An absent, empty or
// blank relative path means the root itself.
TEST(CopyLocalFileToRoot, CopiesIntoAFolderInsideTheRoot) {
  const struct {
    const char* source;
    std::string root_id;  // "=" the real id
    std::optional<std::string> relative;
    std::string expected;  // relative path of the copy, or "!" and the failure
  } cases[] = {
      {"drop/a.txt", "=", std::nullopt, "a (1).txt"},
      {"drop/a.txt", "=", "   ", "a (1).txt"},
      {"drop/a.txt", "=", "sub", "sub\\a.txt"},
      {"root/a.txt", "=", "", "a (1).txt"},  // dropped where it already lies
      {"drop/none.txt", "=", std::nullopt, "!读取拖入文件失败：" + test::kNoSuchFile},
      {"drop/folder", "unknown", std::nullopt, "!暂时只支持拖入文件，不支持拖入文件夹。"},
      {"drop/a.txt", "unknown", std::nullopt, "!目录未授权。"},
      {"drop/a.txt", " =", std::nullopt, "!目录未授权。"},
      {"drop/a.txt", "=", "..\\outside", "!拒绝写入未授权路径。"},
      {"drop/a.txt", "=", "../nowhere", "!拒绝写入未授权路径。"},  // outside, there or not
      {"drop/a.txt", "=", "a.txt", "!只能拖放到文件夹。"},
  };
  for (const auto& c : cases) {
    Roots t;
    std::string root_id = c.root_id;
    // The real id exists only once the fixture is built, so the table uses a placeholder. The " ="
    // form puts a space before the real id and must be refused, which shows that ids are compared
    // without trimming.
    if (root_id == "=") root_id = t.id;
    if (root_id == " =") root_id = " " + t.id;
    auto r = copy_local_file_to_root(t.folders, t.tmp / c.source, root_id, c.relative);
    const std::string what = std::string(c.source) + " to " + c.relative.value_or("(absent)");
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error(), c.expected.substr(1)) << what;
      // Both folders are listed, since a refused copy may leave nothing behind in the root or in
      // the sibling it tried to reach.
      EXPECT_EQ(test::folder_names(t.root), (std::vector<std::string>{"a.txt", "sub"})) << what;
      EXPECT_EQ(test::folder_names(t.tmp / "outside"), std::vector<std::string>{"keep"}) << what;
      continue;
    }
    ASSERT_TRUE(r) << what << ": " << r.error();
    EXPECT_EQ(r.value().relative_path, c.expected) << what;
    EXPECT_EQ(r.value().id, c.expected);
    // Answers join path parts with a backslash, but the disk uses "/": "sub\a.txt" is looked up as
    // sub/a.txt.
    std::string on_disk = c.expected;
    std::replace(on_disk.begin(), on_disk.end(), '\\', '/');
    const std::string content = test::read_file(t.tmp / c.source);
    EXPECT_EQ(test::read_file(t.root / on_disk), content) << what;
    EXPECT_EQ(r.value().size, content.size());
    EXPECT_EQ(r.value().kind, "document");
  }
}

// Characters that cannot stand in a file name are dropped, not treated as folders: "a/b:c.txt"
// becomes abc.txt, which is taken, so the text lands in "abc (1).txt". Line ends and UTF-8 text
// must come back byte for byte.
TEST(WriteTextFileToDirectory, WritesTheTextExactly) {
  test::TempDir t;
  t.write("chat/abc.txt", "first");
  const struct {
    const char* file_name;
    std::string content;
    const char* written;
  } cases[] = {
      {"a/b:c.txt", "second", "chat/abc (1).txt"},
      {"empty.txt", "", "chat/empty.txt"},
      {"note.md", "line\r\nnext\n中文", "chat/note.md"},
  };
  for (const auto& c : cases) {
    auto r = write_text_file_to_directory(nowhere, t / "chat", c.file_name, c.content);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), (t / c.written).string());
    EXPECT_EQ(test::read_file(t / c.written), c.content);
  }
  EXPECT_EQ(test::read_file(t / "chat/abc.txt"), "first");
  EXPECT_EQ(write_text_file_to_directory(nowhere, t / "chat/abc.txt", "x", "").error(),
            "创建目标目录失败：Not a directory (os error 20)");
}

TEST(CreateDirectoryPath, CreatesParentsAndAcceptsAnExistingFolder) {
  test::TempDir t;
  t.write("file", "");
  EXPECT_TRUE(create_directory_path(nowhere, t / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
  // An existing folder is a success, so callers need not check for it first.
  EXPECT_TRUE(create_directory_path(nowhere, t / "a/b"));
  // A plain file blocks the path whether it is the last part or a parent, and both give the same
  // error.
  EXPECT_EQ(create_directory_path(nowhere, t / "file").error(), "创建目录失败：Not a directory (os error 20)");
  EXPECT_EQ(create_directory_path(nowhere, t / "file/x").error(), "创建目录失败：Not a directory (os error 20)");
}

// Inside an authorised folder the folders are made beneath its handle, from
// the local path as it is: "\" there is a character of a name.
TEST(CreateDirectoryPath, InsideAnAuthorisedFolderABackslashStaysInTheName) {
  test::AuthorisedFolder f;
  const fs::path root = fs::canonical(f.root);
  EXPECT_TRUE(create_directory_path(f.folders, root / "new/a\\b"));
  // A single entry named a\b proves that the backslash was not split into a folder and a child.
  EXPECT_EQ(test::folder_names(root / "new"), std::vector<std::string>{"a\\b"});
}

TEST(ChatFileDirectory, OneFolderPerConversationInTheConfigFolder) {
  test::TempDir t;
  test::ScopedEnv appdata("APPDATA", "");
  // Pointing the config folder at the temporary one keeps the test away from the user's real
  // settings. The variable must stay set through every call below.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", t.path().c_str());
  // The conversation id becomes one folder name: ":" is dropped and "|" turns into "-", so
  // "desktop:1|phone:2" gives desktop1-phone2.
  const fs::path expected = t / "Palomir/chat-files/desktop1-phone2";
  auto first = chat_file_directory("desktop:1|phone:2");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value(), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  // Asking again answers the same folder. Unlike files, a taken folder name gets no "(1)".
  EXPECT_EQ(chat_file_directory("desktop:1|phone:2").value(), expected.string());
  EXPECT_EQ(test::folder_names(t / "Palomir/chat-files"), std::vector<std::string>{"desktop1-phone2"});
  // Used as it is, ".." would lead out of chat-files, so a generated name with a fixed prefix
  // replaces it.
  auto dots = chat_file_directory("..");
  ASSERT_TRUE(dots);
  EXPECT_TRUE(fs::path(dots.value()).filename().string().starts_with("phone-upload-"));

  t.write("Palomir/chat-files/blocked", "");
  EXPECT_EQ(chat_file_directory("blocked").error(), "创建聊天文件目录失败：Not a directory (os error 20)");
}

// Blank includes the ideographic space U+3000. Text that is kept comes back untrimmed, so " a "
// keeps both spaces.
TEST(KeepNonBlankString, DropsBlankTexts) {
  EXPECT_EQ(keep_non_blank_string(std::nullopt), std::nullopt);
  EXPECT_EQ(keep_non_blank_string(""), std::nullopt);
  EXPECT_EQ(keep_non_blank_string(" \t\u3000"), std::nullopt);
  EXPECT_EQ(keep_non_blank_string(" a "), " a ");
}

}  // namespace
}  // namespace palomir
