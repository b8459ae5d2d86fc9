/*
 * Checks how a relative path is resolved to a file inside a root, and what is then done with the
 * result. Resolving answers the canonical root, the file's path and its metadata, which the record
 * builder turns into JSON and the opener turns into a readable descriptor. The opening test
 * changes the disk between resolving and opening, so the two steps must agree on one file. The
 * last test goes through the describe_file command, which first needs the root registered in the
 * runner's state.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/readable_file.hpp"
#include "support/fake_host.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;

// root/ with files, sub-folders and links in and out; outside/ beside it.
struct Tree {
  test::TempDir tmp;
  // Initialised from tmp, so tmp must stay declared before it.
  fs::path root = tmp / "root";
  Tree() {
    tmp.write("root/a.txt", "hello");
    tmp.write("root/Photo.JPG", "jpeg");
    tmp.write("root/docs/b.md", "# b");
    tmp.write("root/docs/deep/c.json", "{}");
    // The byte 0xFF never occurs in valid UTF-8, which makes this a name that cannot be sent as
    // text unchanged.
    tmp.write("root/\xff-bytes.txt", "x");
    tmp.write("outside/secret.txt", "secret");
    tmp.write("root-other/x.txt", "x");  // shares a text prefix with root
    // Link targets are relative to the folder holding the link, so "docs/b.md" means
    // root/docs/b.md and "../outside" leaves the root. A link can be made without its target
    // existing, as "dangling" is.
    fs::create_symlink("docs/b.md", root / "link_in");
    fs::create_symlink("../outside/secret.txt", root / "link_out");
    fs::create_symlink("nowhere", root / "dangling");
    fs::create_symlink("docs", root / "dirlink");
    fs::create_symlink("../outside", root / "dirlink_out");
  }
};

// Accepted paths are answered with links resolved and parts joined by backslashes, so "link_in"
// and "dirlink/b.md" both give docs\b.md. Being inside is decided by whole path parts: root-other
// begins with the text "root" but is refused. A missing file outside gets the same refusal as one
// that exists, so the answer does not reveal which is there.
TEST(ResolveReadableFile, AcceptsFilesInsideAndRefusesEverythingElse) {
  Tree t;
  const std::string outside_abs = (t.tmp / "outside/secret.txt").string();
  // An absolute path is accepted when it lies under the root; the one to outside/ is refused like
  // any other way out.
  const std::string inside_abs = (t.root / "docs/b.md").string();
  const struct {
    std::string relative;
    std::string expected;  // the relative path answered, or "!" and the refusal
  } cases[] = {
      {"a.txt", "a.txt"},
      {"docs/b.md", "docs\\b.md"},
      {"docs\\b.md", "docs\\b.md"},
      {"./docs/./deep//c.json", "docs\\deep\\c.json"},
      {"docs/../a.txt", "a.txt"},
      {"missing/../a.txt", "a.txt"},  // ".." is resolved on the text
      {"link_in", "docs\\b.md"},
      {"dirlink/b.md", "docs\\b.md"},
      {inside_abs, "docs\\b.md"},
      {"link_out", "!拒绝读取未授权路径。"},
      {"dirlink_out/secret.txt", "!拒绝读取未授权路径。"},
      {"../outside/secret.txt", "!拒绝读取未授权路径。"},
      {"..\\outside\\secret.txt", "!拒绝读取未授权路径。"},
      {"../root-other/x.txt", "!拒绝读取未授权路径。"},
      {outside_abs, "!拒绝读取未授权路径。"},
      {"../../../../../../../../etc/hostname/../passwd", "!拒绝读取未授权路径。"},
      {"../outside/missing.txt", "!拒绝读取未授权路径。"},  // outside, there or not
      {"dangling", "!文件不可读取：" + test::kNoSuchFile},
      {"nothing.txt", "!文件不可读取：" + test::kNoSuchFile},
      {"\\a.txt", "!拒绝读取未授权路径。"},  // a leading separator starts at "/", outside
      {" a.txt", "!文件不可读取：" + test::kNoSuchFile},  // joined untrimmed
      {"a.txt/x", "!文件不可读取：Not a directory (os error 20)"},
      {"", "!只能下载文件，不能下载文件夹。"},
      {"docs", "!只能下载文件，不能下载文件夹。"},
      {"dirlink", "!只能下载文件，不能下载文件夹。"},
      {"docs/..", "!只能下载文件，不能下载文件夹。"},
  };
  for (const auto& c : cases) {
    auto r = resolve_readable_file(t.root, c.relative);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r) << c.relative;
      EXPECT_EQ(r.error(), c.expected.substr(1)) << c.relative;
    } else {
      ASSERT_TRUE(r) << c.relative << ": " << r.error();
      // The root is answered in canonical form because the relative text is worked out from root
      // and file together, and both need the same spelling.
      EXPECT_EQ(r.value().root, fs::canonical(t.root));
      EXPECT_EQ(relative_path_text(r.value().root, r.value().file), c.expected) << c.relative;
    }
  }
}

TEST(ResolveReadableFile, RootThatVanishedOrWasGivenThroughALink) {
  Tree t;
  // A folder is stored by its canonical path: a link on it was put there since.
  fs::create_symlink(t.root, t.tmp / "root-link");
  auto via_link = resolve_readable_file(t.tmp / "root-link", "docs/b.md");
  ASSERT_FALSE(via_link);
  // ELOOP is the error for a link met where following is not allowed. The root itself may not be a
  // link, although links below it are followed.
  EXPECT_EQ(via_link.error(), "授权目录不可读取：Too many levels of symbolic links (os error 40)");

  // A vanished root is reported as the root being unreadable, not as a missing file.
  fs::remove_all(t.root);
  auto gone = resolve_readable_file(t.root, "a.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "授权目录不可读取：" + test::kNoSuchFile);
}

TEST(BuildFileRecord, FillsEveryFieldFromPathAndMetadata) {
  Tree t;
  test::set_mtime(t.root / "Photo.JPG", 1700000000);
  // A time before 1970 has no text form here, so -100 must come out as null.
  test::set_mtime(t.root / "docs/b.md", -100);
  const struct {
    std::string relative;
    std::string expected;
  } cases[] = {
      {"Photo.JPG",
       R"({"id":"Photo.JPG","name":"Photo.JPG","kind":"image","size":4,"modified_at":"1700000000","relative_path":"Photo.JPG","content_type":"image/jpeg"})"},
      {"docs/b.md",
       R"({"id":"docs\\b.md","name":"b.md","kind":"document","size":3,"modified_at":null,"relative_path":"docs\\b.md","content_type":"text/markdown; charset=utf-8"})"},
  };
  for (const auto& c : cases) {
    auto r = resolve_readable_file(t.root, c.relative);
    ASSERT_TRUE(r) << r.error();
    // Comparing the compact text also fixes field order and types: size is a number, while
    // modified_at is a string of seconds. The upper-case .JPG still counts as an image.
    EXPECT_EQ(dump_compact(to_json(build_file_record(r.value().root, r.value().file, r.value().metadata))),
              c.expected);
  }
  // A name that is not UTF-8 is reached through its canonical path only.
  const fs::path root = fs::canonical(t.root);
  // Metadata is fetched by hand because the relative text replaces the bad byte, and that text
  // would no longer find the file.
  struct stat st;
  ASSERT_EQ(::stat((root / "\xff-bytes.txt").c_str(), &st), 0);
  const FileRecord odd = build_file_record(root, root / "\xff-bytes.txt", st);
  // The name falls back to a fixed word, while the path keeps its readable part and shows U+FFFD
  // (bytes EF BF BD) for the bad byte.
  EXPECT_EQ(odd.name, "download");
  EXPECT_EQ(odd.relative_path, "\xEF\xBF\xBD-bytes.txt");
  EXPECT_EQ(odd.id, odd.relative_path);
}

// Reads until end of file or an error; after an error it returns what was read so far.
std::string read_fd(int fd) {
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Whatever stands under the path by the time the file is opened, what is
// read is the file that was resolved.
TEST(OpenResolvedFile, ReadsTheFileThatWasResolved) {
  const struct {
    const char* what;
    // Runs between resolving and opening, and may alter anything in the tree.
    void (*swap)(Tree&);
  } cases[] = {
      {"unchanged", [](Tree&) {}},
      {"replaced by another file",
       [](Tree& t) {
         t.tmp.write("root/other.txt", "other");
         // The rename puts a different file under the same name in one step, so the path is never
         // missing.
         fs::rename(t.root / "other.txt", t.root / "a.txt");
       }},
      {"replaced by a link out",
       [](Tree& t) {
         fs::remove(t.root / "a.txt");
         fs::create_symlink(t.tmp / "outside/secret.txt", t.root / "a.txt");
       }},
      {"replaced by a fifo",
       [](Tree& t) {
         fs::remove(t.root / "a.txt");
         // Opening a fifo for reading by its path would normally block until a writer appears, so
         // a reopen by name could hang here.
         ASSERT_EQ(::mkfifo((t.root / "a.txt").c_str(), 0600), 0);
       }},
      {"removed", [](Tree& t) { fs::remove(t.root / "a.txt"); }},
      {"its folder swapped for a link out",
       [](Tree& t) {
         fs::rename(t.root, t.tmp / "root.real");
         fs::create_symlink(t.tmp / "outside", t.root);
         // After the swap root/a.txt leads to this file. Its text differs from "hello", so opening
         // by path again would be noticed.
         t.tmp.write("outside/a.txt", "outside");
       }},
  };
  for (const auto& c : cases) {
    // Each swap damages the tree, so every case starts from a new one.
    Tree fresh;
    auto resolved = resolve_readable_file(fresh.root, "a.txt");
    ASSERT_TRUE(resolved) << resolved.error();
    c.swap(fresh);
    // This succeeds even after the file was removed, so the resolved value must keep hold of the
    // file itself and not only its path. It therefore has to stay alive until the open.
    auto opened = open_resolved_file(resolved.value(), "读不了：");
    ASSERT_TRUE(opened) << c.what << ": " << opened.error();
    EXPECT_EQ(read_fd(opened.value().fd.get()), "hello") << c.what;
    // The size must belong to the file being read: "hello" is 5 bytes, while the text outside has
    // 7.
    EXPECT_EQ(opened.value().metadata.st_size, 5) << c.what;
  }
}

TEST(DescribeFileCommand, AnswersTheRecordOfAnAuthorisedFile) {
  Tree t;
  test::CommandRunner runner;
  const std::string id = fs::canonical(t.root).string();
  // The command looks roots up in shared state, so one is added directly, with its canonical path
  // as the id.
  ASSERT_TRUE(runner.state.authorized_roots->with([&](std::vector<AuthorizedRoot>& roots) {
    roots.push_back({id, "root", id});
  }));
  const test::Answer ok = runner.call("describe_file", Json{{"rootId", id}, {"relativePath", "docs/b.md"}});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value["relative_path"], "docs\\b.md");
  // One trailing space makes the id unknown, as ids must match exactly.
  const test::Answer unknown = runner.call("describe_file", Json{{"rootId", id + " "}, {"relativePath", "a.txt"}});
  EXPECT_EQ(unknown.error, "目录未授权。");
  // A missing argument is refused with a text naming both the key and the command, before any file
  // is looked at.
  const test::Answer no_path = runner.call("describe_file", Json{{"rootId", id}});
  EXPECT_EQ(no_path.error,
            "invalid args `relativePath` for command `describe_file`: command describe_file missing required key relativePath");
}

}  // namespace
}  // namespace palomir
