/*
 * Runs the Base64 save and read functions against real temporary folders and checks both the
 * answer and what is left on disk. Saves inside an authorised folder choose a free name, while
 * saves to a given path replace what is there. A refused or broken payload must leave the folder
 * listing as it was. Reads go through the same authorised folders or straight through local paths,
 * and their records are compared field by field or as whole JSON text.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "files/base64_files.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;

// The base supplies tmp, root, folders and id, and is built first, so root can be used here. The
// link target is relative to the link's own folder, so out-link leads from root to its sibling
// outside, which is not authorised.
struct AuthorisedTree : test::AuthorisedFolder {
  AuthorisedTree() {
    tmp.write("root/a.txt", "taken");
    tmp.write("root/docs/keep.md", "");
    tmp.write("outside/x.txt", "");
    fs::create_symlink("../outside", root / "out-link");
  }
};

// Bytes whose Base64 is decoded in more than one piece, and that Base64 with a bad symbol
// in its second piece: the fault is found after the first piece was written.
struct LongPayload {
  // Three bytes become four symbols, so this many bytes encode to about a third more symbols than
  // one piece holds.
  std::string bytes = std::string(kBase64PieceSymbols, '\0');
  std::string text, broken;
  LongPayload() {
    // 31 and 256 share no factor, so the bytes pass through all 256 values before repeating: 0,
    // 31, 62, up to 248, then 279 % 256 = 23. A lost or shifted piece would show in the
    // comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 256);
    text = base64_encode(bytes);
    // The index is the second symbol of the second piece, and "*" is not in the Base64 alphabet.
    // The replacement works on a copy, so text stays valid.
    broken = std::string(text).replace(kBase64PieceSymbols + 1, 1, "*");
  }
};

TEST(WriteFileBase64, WritesUnderASafeFreeNameInsideTheFolder) {
  const LongPayload long_payload;
  const struct {
    std::optional<std::string> relative;
    std::string file_name, data;
    std::string expected;  // "relative_path=content", or "!" and the failure
  } cases[] = {
      {std::nullopt, "new.txt", "aGVsbG8=", "new.txt=hello"},
      {"", "a.txt", "aGVsbG8=", "a (1).txt=hello"},  // the name is taken
      {"  ", "b.txt", "data:text/plain;base64,aGk=", "b.txt=hi"},
      {"docs", "../../evil.txt", " aGk=\n", "docs\\evil.txt=hi"},
      {"docs\\", "a/b:c*d?.txt", "", "docs\\abcd.txt="},
      {std::nullopt, "empty.bin", "data:,", "empty.bin="},
      {std::nullopt, "spaced.txt", "\u3000aGk=\u00a0", "spaced.txt=hi"},  // Unicode white space trimmed
      {std::nullopt, "x.txt", "aGk", "!文件内容解码失败。"},
      {std::nullopt, "x.txt", "aG k=", "!文件内容解码失败。"},
      {std::nullopt, "long.bin", long_payload.text, "long.bin=" + long_payload.bytes},
      {std::nullopt, "x.txt", long_payload.broken, "!文件内容解码失败。"},
      {"a.txt", "x.txt", "aGk=", "!只能上传到文件夹。"},
      {"..", "x.txt", "aGk=", "!拒绝写入未授权路径。"},
      {"out-link", "x.txt", "aGk=", "!拒绝写入未授权路径。"},
      {"missing", "x.txt", "aGk=", "!保存目录不可访问：" + test::kNoSuchFile},
      // The folder is checked before the payload.
      {"..", "x.txt", "not base64", "!拒绝写入未授权路径。"},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps the names predictable: a file saved by one case would
    // otherwise turn the next case's free name into a numbered one.
    AuthorisedTree t;
    auto r = write_file_base64(t.folders, t.id, c.relative, c.file_name, c.data);
    const std::string what = c.file_name + " in " + c.relative.value_or("(absent)");
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error(), c.expected.substr(1)) << what;
      // The full listing also shows that no partial file stays behind, which matters for the long
      // broken payload, whose first piece decodes well.
      EXPECT_EQ(test::folder_names(t.root), (std::vector<std::string>{"a.txt", "docs", "out-link"})) << what;
      // A write that followed out-link would appear here and not in the root listing.
      EXPECT_EQ(test::folder_names(t.tmp / "outside"), std::vector<std::string>{"x.txt"});
      continue;
    }
    ASSERT_TRUE(r) << what << ": " << r.error();
    // The first "=" ends the path. Content may hold more of them, as the long payload does, so the
    // split must not search from the end. For "new.txt=hello" eq is 7 and the size is 13 - 7 - 1 =
    // 5.
    const std::size_t eq = c.expected.find('=');
    EXPECT_EQ(r.value().relative_path, c.expected.substr(0, eq)) << what;
    EXPECT_EQ(r.value().id, r.value().relative_path);
    std::string on_disk = r.value().relative_path;
    // Answers separate folders with a backslash, so "docs\evil.txt" has to become "docs/evil.txt"
    // before it can be opened here.
    std::replace(on_disk.begin(), on_disk.end(), '\\', '/');
    EXPECT_EQ(test::read_file(t.root / on_disk), c.expected.substr(eq + 1)) << what;
    EXPECT_EQ(r.value().size, c.expected.size() - eq - 1);
    EXPECT_EQ(test::read_file(t.root / "a.txt"), "taken");
  }
}

TEST(WriteFileBase64, UnknownRootAndEmptySafeName) {
  AuthorisedTree t;
  // The id must match exactly: one trailing slash makes it an unknown root.
  auto unknown = write_file_base64(t.folders, t.id + "/", std::nullopt, "a.txt", "");
  EXPECT_EQ(unknown.error(), "目录未授权。");
  // A name of dots alone is trimmed to nothing, so a generated one takes its place. Its middle
  // part varies, hence the checks on start and end only.
  auto fallback = write_file_base64(t.folders, t.id, std::nullopt, "...", "aGk=");
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_TRUE(fallback.value().name.starts_with("phone-upload-")) << fallback.value().name;
  EXPECT_TRUE(fallback.value().name.ends_with(".bin"));
  EXPECT_EQ(fallback.value().kind, "other");
}

TEST(WriteBase64FileToPath, ReplacesThroughATemporaryThatNeverStays) {
  test::TempDir t;
  // Neither deep nor er exists yet; the first save has to create both.
  const fs::path target = t / "deep/er/out.txt";
  ASSERT_TRUE(write_base64_file_to_path(target, "Zmlyc3Q="));
  EXPECT_EQ(test::read_file(target), "first");
  // Saving to a path again replaces the content, unlike write_file_base64, which moves on to "a
  // (1).txt" when the name is taken.
  ASSERT_TRUE(write_base64_file_to_path(target, "data:text/plain;base64,c2Vjb25k"));
  EXPECT_EQ(test::read_file(target), "second");
  EXPECT_EQ(test::folder_names(t / "deep/er"), std::vector<std::string>{"out.txt"});

  const LongPayload long_payload;
  // The first payload has nine symbols, which is no multiple of four. The second fails only after
  // a piece was decoded, when the temporary already has content. The old target must survive both.
  for (const std::string& bad_payload : {std::string("c2Vjb25k="), long_payload.broken}) {
    auto bad = write_base64_file_to_path(target, bad_payload);
    EXPECT_EQ(bad.error(), "文件内容解码失败。");
    EXPECT_EQ(test::read_file(target), "second");
    EXPECT_EQ(test::folder_names(t / "deep/er"), std::vector<std::string>{"out.txt"});
  }

  // A folder in the way of the rename: the temporary is removed again.
  fs::create_directories(t / "dir-target/inside");
  auto onto_folder = write_base64_file_to_path(t / "dir-target", "aGk=");
  EXPECT_EQ(onto_folder.error(), "保存文件失败：Is a directory (os error 21)");
  EXPECT_EQ(test::folder_names(t.path()), (std::vector<std::string>{"deep", "dir-target"}));

  // A regular file stands where the parent folder should be, so the failure comes from creating
  // the folder, before any content is saved.
  t.write("file", "");
  auto parent_is_file = write_base64_file_to_path(t / "file/x.txt", "aGk=");
  EXPECT_EQ(parent_is_file.error(), "创建保存目录失败：Not a directory (os error 20)");
}

TEST(ReadFileBase64, AnswersRecordAndContent) {
  AuthorisedTree t;
  t.tmp.write("root/docs/zero.bin", "");
  // Ten seconds before the epoch: such a time is answered as null and not as a negative number.
  test::set_mtime(t.root / "docs/zero.bin", -10);
  auto a = read_file_base64(t.folders, t.id, "a.txt");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a.value().data_base64, "dGFrZW4=");
  EXPECT_EQ(a.value().content_type, "text/plain; charset=utf-8");
  auto zero = read_file_base64(t.folders, t.id, "docs/zero.bin");
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(dump_compact(to_json(zero.value())),
            R"({"id":"docs\\zero.bin","name":"zero.bin","kind":"other","size":0,"modified_at":null,"relative_path":"docs\\zero.bin","content_type":"application/octet-stream","data_base64":""})");
  // The path text stays inside the root, but the link in its middle leads out, so the check has to
  // look at the resolved path.
  EXPECT_EQ(read_file_base64(t.folders, t.id, "out-link/x.txt").error(), "拒绝读取未授权路径。");
  EXPECT_EQ(read_file_base64(t.folders, t.id, "docs").error(), "只能下载文件，不能下载文件夹。");
}

TEST(LocalPaths, ReadAndDescribe) {
  test::TempDir t;
  t.write("Report.PDF", "%PDF");
  fs::create_symlink(t / "Report.PDF", t / "link.bin");
  fs::create_directory(t / "folder");
  // A plain read-only open of a pipe waits until a writer comes, and none does here, so the pipe
  // has to be refused without such an open.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  // The temporary folder may itself lie behind a link, so the expected path is resolved as well.
  const std::string canonical = fs::canonical(t / "Report.PDF").string();

  // Reading follows the link and describes its target: the name and the PDF content type come from
  // Report.PDF, although link.bin was passed.
  auto read = read_local_path_base64(t / "link.bin");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value().relative_path, canonical);  // the whole canonical path
  EXPECT_EQ(read.value().id, canonical);
  EXPECT_EQ(read.value().name, "Report.PDF");
  EXPECT_EQ(read.value().content_type, "application/pdf");
  EXPECT_EQ(read.value().data_base64, "JVBERg==");
  EXPECT_EQ(read_local_path_base64(t / "folder").error(), "只能上传文件，不能上传文件夹。");
  EXPECT_EQ(read_local_path_base64(t / "pipe").error(), "只能上传文件，不能上传文件夹。");
  EXPECT_EQ(read_local_path_base64(t / "nothing").error(), "文件不可读取：" + test::kNoSuchFile);

  test::set_mtime(t / "Report.PDF", 1234567890);
  auto info = describe_local_path(t / "link.bin");  // as passed: named by the link
  ASSERT_TRUE(info) << info.error();
  // Name and content type come from the link, while the size of 4 and the time belong to the
  // target.
  EXPECT_EQ(dump_compact(to_json(info.value())),
            R"({"name":"link.bin","size":4,"contentType":"application/octet-stream","modifiedAt":"1234567890"})");
  EXPECT_EQ(describe_local_path(t / "folder").error(), "请选择文件，而不是文件夹。");
  EXPECT_EQ(describe_local_path(t / "nothing").error(), "读取本地文件失败：" + test::kNoSuchFile);
  EXPECT_EQ(describe_local_path("").error(), "读取本地文件失败：" + test::kNoSuchFile);
}

}  // namespace
}  // namespace palomir
