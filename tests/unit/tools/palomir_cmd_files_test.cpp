// The file commands through the JSON-lines driver, over a small tree with
// nested folders, a name that is not UTF-8 and links in, out and nowhere.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "support/driver.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;

constexpr long kFixedTime = 1700000000;

std::uint64_t own_size(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_size);
}

struct Fixture {
  test::TempDir tmp;
  fs::path root = tmp / "share";
  Fixture() {
    tmp.write("share/readme.md", "# hi\n");
    tmp.write("share/Photo.JPG", "not really a jpeg");
    tmp.write("share/docs/b.txt", "bee");
    tmp.write("share/docs/deep/c.json", "{}");
    tmp.write("share/\xff\xfe-raw.bin", "raw");
    tmp.write("outside/secret.txt", "secret");
    fs::create_symlink("docs/b.txt", root / "link-in.txt");
    fs::create_symlink("../outside/secret.txt", root / "link-out.txt");
    fs::create_symlink("../outside", root / "link-out-dir");
    fs::create_symlink("gone.txt", root / "dangling.txt");
    for (const char* p : {"readme.md", "Photo.JPG", "docs/b.txt", "docs/deep/c.json", "\xff\xfe-raw.bin", "docs",
                          "docs/deep", "link-in.txt", "link-out.txt", "link-out-dir", "dangling.txt"})
      test::set_mtime(root / p, kFixedTime);
  }
};

Json call(int id, const char* cmd, Json args) { return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}; }

TEST(DriverFiles, GoldenAnswersAndNothingWrittenOutside) {
  Fixture f;
  const std::string root = fs::canonical(f.root).string();
  const std::string outside = fs::canonical(f.tmp / "outside").string();
  const fs::path config = f.tmp / "config";
  const auto before = test::tree_snapshot(f.tmp.path(), f.root);

  const std::vector<Json> calls = {
      call(1, "add_authorized_root", {{"path", root}}),
      call(2, "list_directory", {{"rootId", root}}),
      call(3, "list_directory", {{"rootId", root}, {"relativePath", "docs"}}),
      call(4, "describe_file", {{"rootId", root}, {"relativePath", "docs/b.txt"}}),
      call(5, "describe_file", {{"rootId", root}, {"relativePath", "link-in.txt"}}),
      call(6, "describe_file", {{"rootId", root}, {"relativePath", "Photo.JPG"}}),
      call(10, "list_directory", {{"rootId", root}, {"relativePath", ".."}}),
      call(11, "list_directory", {{"rootId", root}, {"relativePath", outside}}),
      call(12, "list_directory", {{"rootId", root}, {"relativePath", "link-out-dir"}}),
      call(13, "list_directory", {{"rootId", root + "/"}}),
      call(20, "describe_file", {{"rootId", root}, {"relativePath", "../outside/secret.txt"}}),
      call(21, "describe_file", {{"rootId", root}, {"relativePath", outside + "/secret.txt"}}),
      call(22, "describe_file", {{"rootId", root}, {"relativePath", "link-out.txt"}}),
      call(23, "describe_file", {{"rootId", root}, {"relativePath", "link-out-dir/secret.txt"}}),
      call(24, "describe_file", {{"rootId", root}, {"relativePath", "dangling.txt"}}),
      call(25, "describe_file", {{"rootId", root}, {"relativePath", "docs"}}),
      call(26, "read_file_thumbnail_data_url", {{"rootId", root}, {"relativePath", "link-out.txt"}}),
      call(27, "read_file_base64", {{"rootId", root}, {"relativePath", "..\\outside\\secret.txt"}}),
  };
  // Writes run apart: listings are asynchronous and would see them.
  const std::vector<Json> writes = {
      call(1, "add_authorized_root", {{"path", root}}),
      call(30, "write_file_base64", {{"rootId", root}, {"fileName", "../../escape.txt"}, {"dataBase64", "aGk="}}),
      call(31, "write_file_base64",
           {{"rootId", root}, {"relativePath", "../outside"}, {"fileName", "escape.txt"}, {"dataBase64", "aGk="}}),
      call(32, "write_file_base64",
           {{"rootId", root}, {"relativePath", "link-out-dir"}, {"fileName", "escape.txt"}, {"dataBase64", "aGk="}}),
      call(33, "copy_local_file_to_root",
           {{"sourcePath", outside + "/secret.txt"}, {"rootId", root}, {"relativePath", ".."}}),
      call(34, "copy_local_file_to_root",
           {{"sourcePath", outside + "/secret.txt"}, {"rootId", root}, {"relativePath", "/tmp"}}),
  };
  const auto run = test::run_driver(calls, config);
  ASSERT_EQ(run.exit_status, 0);
  const auto write_run = test::run_driver(writes, config);
  ASSERT_EQ(write_run.exit_status, 0);

  const std::string docs_size = std::to_string(own_size(f.root / "docs"));
  const std::string deep_size = std::to_string(own_size(f.root / "docs/deep"));
  const std::map<int, std::string> expected = {
      {2, R"({"id":2,"ok":true,"value":[)"
          R"({"name":"docs","kind":"folder","size":)" + docs_size + R"(,"modified_at":"1700000000","relative_path":"docs"},)"
          R"({"name":"dangling.txt","kind":"document","size":8,"modified_at":"1700000000","relative_path":"dangling.txt"},)"
          R"({"name":"link-in.txt","kind":"document","size":10,"modified_at":"1700000000","relative_path":"link-in.txt"},)"
          R"({"name":"link-out-dir","kind":"other","size":10,"modified_at":"1700000000","relative_path":"link-out-dir"},)"
          R"({"name":"link-out.txt","kind":"document","size":21,"modified_at":"1700000000","relative_path":"link-out.txt"},)"
          R"({"name":"Photo.JPG","kind":"image","size":17,"modified_at":"1700000000","relative_path":"Photo.JPG"},)"
          R"({"name":"readme.md","kind":"document","size":5,"modified_at":"1700000000","relative_path":"readme.md"}]})"},
      {3, R"({"id":3,"ok":true,"value":[)"
          R"({"name":"deep","kind":"folder","size":)" + deep_size + R"(,"modified_at":"1700000000","relative_path":"docs\\deep"},)"
          R"({"name":"b.txt","kind":"document","size":3,"modified_at":"1700000000","relative_path":"docs\\b.txt"}]})"},
      {4, R"({"id":4,"ok":true,"value":{"id":"docs\\b.txt","name":"b.txt","kind":"document","size":3,"modified_at":"1700000000","relative_path":"docs\\b.txt","content_type":"text/plain; charset=utf-8"}})"},
      {5, R"({"id":5,"ok":true,"value":{"id":"docs\\b.txt","name":"b.txt","kind":"document","size":3,"modified_at":"1700000000","relative_path":"docs\\b.txt","content_type":"text/plain; charset=utf-8"}})"},
      {6, R"({"id":6,"ok":true,"value":{"id":"Photo.JPG","name":"Photo.JPG","kind":"image","size":17,"modified_at":"1700000000","relative_path":"Photo.JPG","content_type":"image/jpeg"}})"},
      {10, R"({"id":10,"ok":false,"error":"拒绝访问未授权路径。"})"},
      {11, R"({"id":11,"ok":false,"error":"拒绝访问未授权路径。"})"},
      {12, R"({"id":12,"ok":false,"error":"拒绝访问未授权路径。"})"},
      {13, R"({"id":13,"ok":false,"error":"目录未授权。"})"},
      {20, R"({"id":20,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {21, R"({"id":21,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {22, R"({"id":22,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {23, R"({"id":23,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {24, R"J({"id":24,"ok":false,"error":"文件不可读取：No such file or directory (os error 2)"})J"},
      {25, R"({"id":25,"ok":false,"error":"只能下载文件，不能下载文件夹。"})"},
      {26, R"({"id":26,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {27, R"({"id":27,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {30, R"({"id":30,"ok":true,"value":{"id":"escape.txt","name":"escape.txt","kind":"document","size":2,"modified_at":")"},
      {31, R"({"id":31,"ok":false,"error":"拒绝写入未授权路径。"})"},
      {32, R"({"id":32,"ok":false,"error":"拒绝写入未授权路径。"})"},
      {33, R"({"id":33,"ok":false,"error":"拒绝写入未授权路径。"})"},
      {34, R"({"id":34,"ok":false,"error":"拒绝写入未授权路径。"})"},
  };
  for (const auto& [id, text] : expected) {
    const std::string got = dump_compact(id >= 30 ? write_run.answer(id) : run.answer(id));
    if (id == 30) {
      EXPECT_TRUE(got.starts_with(text)) << got;  // the write's own time follows
    } else {
      EXPECT_EQ(got, text) << "call " << id;
    }
  }

  // Nothing changed outside the authorised folder but the program's own config.
  auto after = test::tree_snapshot(f.tmp.path(), f.root);
  std::erase_if(after, [&](const auto& kv) { return fs::path(kv.first).string().starts_with(config.string()); });
  EXPECT_EQ(after, before);
  EXPECT_EQ(test::read_file(f.root / "escape.txt"), "hi");
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("escape")) << e.path();
}

}  // namespace
}  // namespace palomir
