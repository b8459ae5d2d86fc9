/*
 * Checks the two clipboard text forms for copied files, a URI list and the GNOME form with an
 * action line, in both directions. Parsing drops lines that name no local file and keeps the rest.
 * A last test filters a path list against the disk, since a clipboard may name files that are
 * gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "files/clipboard_file_list.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Paths = std::vector<std::string>;

TEST(ClipboardFileList, ReadsFileUris) {
  struct Case {
    const char* what;
    std::string text;
    bool gnome;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {"CRLF list", "file:///a/b.txt\r\nfile:///c\r\n", false, {"/a/b.txt", "/c"}},
      {"LF list without final break", "file:///a\nfile:///b", false, {"/a", "/b"}},
      {"percent escapes, UTF-8 and spaces", "file:///tmp/%E6%96%87%20x%25.txt", false, {"/tmp/文 x%.txt"}},
      {"localhost host, upper-case scheme", "file://localhost/x\nFILE:///y", false, {"/x", "/y"}},
      {"comments, blanks, other hosts and schemes skipped",
       "# comment\n\nfile://other/x\nhttps://a/b\nfile:///kept", false, {"/kept"}},
      {"bad escape or NUL skipped", "file:///a%2\nfile:///a%00b\nfile:///ok", false, {"/ok"}},
      {"query and fragment are not part of the path", "file:///a?x#y", false, {"/a"}},
      {"GNOME copy", "copy\nfile:///a\nfile:///b%20c", true, {"/a", "/b c"}},
      {"GNOME cut", "cut\nfile:///a", true, {"/a"}},
      {"GNOME without an action line", "file:///a", true, {"/a"}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.gnome ? paths_from_gnome_copied_files(c.text) : paths_from_uri_list(c.text), c.expected);
  }
}

TEST(ClipboardFileList, WrittenListsReadBack) {
  // Each name would be damaged without escaping: "#" and "?" would end the path early, and the
  // bare "%" would be a bad escape whose line is skipped.
  const Paths paths = {"/tmp/a b.txt", "/tmp/文件#1?.txt", "/tmp/100%", "/tmp/it's"};
  EXPECT_EQ(paths_from_uri_list(uri_list_for_paths(paths)), paths);
  EXPECT_EQ(paths_from_gnome_copied_files(gnome_copied_files_for_paths(paths)), paths);
  EXPECT_EQ(uri_list_for_paths({"/a b"}), "file:///a%20b\r\n");
  // The action line comes first and line feeds only separate the entries, whereas the URI list
  // ends its line with CRLF.
  EXPECT_EQ(gnome_copied_files_for_paths({"/a", "/b"}), "copy\nfile:///a\nfile:///b");
}

TEST(ClipboardFileList, RetainsExistingRegularFilesInOrder) {
  TempDir dir;
  const std::string a = dir.write("a.txt", "a").string();
  const std::string b = dir.write("b.txt", "b").string();
  fs::create_directories(dir / "folder");
  fs::create_symlink(b, dir / "link-to-b");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // The folder, the missing path and the dangling link must go. The link to b counts as a regular
  // file but keeps its own path, and b stays twice: duplicates are not merged.
  Paths paths = {b, (dir / "folder").string(), a, (dir / "missing").string(), (dir / "link-to-b").string(),
                 (dir / "dangling").string(), b};
  retain_existing_file_paths(paths);
  EXPECT_EQ(paths, (Paths{b, a, (dir / "link-to-b").string(), b}));
}

}  // namespace
}  // namespace palomir
