#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/file_names.hpp"
#include "files/folder_handle.hpp"
#include "files/resumable_target.hpp"
#include "state/authorized_roots.hpp"
#include "support/fake_host.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace palomir {
namespace {

using test::CommandRunner;
using test::TempDir;

TEST(ResumableTarget, SanitizeTransferId) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"t-42", "t-42"},
      {"abc/../x", "abcx"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {"传输", "legacy"},
      {"###", "legacy"},
      {"", "legacy"},
      {"a_b-C9", "a_b-C9"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_transfer_id(c.in), c.out) << c.in;
}

TEST(ResumableTarget, PartialPathNamesTheFileAndTransfer) {
  EXPECT_EQ(partial_upload_path("/f", "photo.jpg", "t-42"), fs::path("/f/.photo.jpg.t-42.palomir.part"));
  EXPECT_EQ(partial_upload_path("/f", "a:b?.txt", ""), fs::path("/f/.ab.txt.legacy.palomir.part"));
  // A name that would pass a folder entry's 255 bytes with the dot, the id and
  // the suffix loses whole characters of its stem.
  const std::string han83 = test::repeat("长", 83);
  const std::string id = "7d0f2c4e-93a1-4b8e-a6f5-0c2d9e8b1a73";
  const fs::path partial = partial_upload_path("/f", han83 + ".b", id);
  EXPECT_EQ(partial.filename().string(), "." + han83.substr(0, 67 * 3) + ".b." + id + ".palomir.part");
  EXPECT_LE(partial.filename().string().size(), kMaxFileNameBytes);
  // Applying it to an already safe name gives the same file again.
  EXPECT_EQ(partial_upload_path("/f", sanitize_file_name("a:b?.txt"), "x"),
            partial_upload_path("/f", "a:b?.txt", "x"));
}

// An authorised folder "share" with a subfolder, a file, and a sibling outside it.
struct Fixture {
  TempDir dir;
  CommandRunner runner;
  std::string root_id;
  Fixture() {
    dir.write("share/sub/keep.txt", "x");
    dir.write("outside/o.txt", "o");
    fs::create_directories(dir / "share" / "empty");
    root_id = test::authorise_folder(runner.state, dir / "share", "share");
  }
  test::Answer prepare(Json args) {
    Json a = {{"rootId", root_id}, {"fileName", "photo.jpg"}, {"transferId", "t-42"}, {"totalSize", 10}};
    a.update(args);
    for (auto it = a.begin(); it != a.end();) it = it->is_null() ? a.erase(it) : std::next(it);
    return runner.call("prepare_resumable_upload_target", a);
  }
};

TEST(ResumableTarget, FolderResolution) {
  Fixture f;
  const fs::path share = fs::canonical(f.dir / "share");
  auto paths = prepare_resumable_target(f.runner.state, f.root_id, std::string("  "), "photo.jpg", "t");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths.value().folder.path(), share);
  EXPECT_EQ(paths.value().partial_name, ".photo.jpg.t.palomir.part");

  paths = prepare_resumable_target(f.runner.state, f.root_id, std::string("sub"), "p", "t");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths.value().folder.path(), share / "sub");

  struct Case {
    Json args;
    std::string error;  // prefix of the rejection
  };
  const Case cases[] = {
      {{{"rootId", "nope"}}, "目录未授权。"},
      {{{"relativePath", "sub\\keep.txt"}}, "拒绝写入未授权路径。"},
      {{{"relativePath", "..\\outside"}}, "拒绝写入未授权路径。"},
      {{{"relativePath", "../../nowhere-at-all"}}, "拒绝写入未授权路径。"},  // outside, there or not
      {{{"relativePath", "/etc"}}, "拒绝写入未授权路径。"},
  };
  for (const Case& c : cases) {
    const auto a = f.prepare(c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.error.rfind(c.error, 0), 0u) << c.args << " -> " << a.error;
  }
}

TEST(ResumableTarget, OffsetAndSpace) {
  Fixture f;
  const fs::path partial = f.dir / "share" / ".photo.jpg.t-42.palomir.part";
  const std::uint64_t avail = FolderHandle::open(f.dir / "share", "").value().available_bytes("").value();

  auto a = f.prepare(Json::object());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["offset"], 0);
  EXPECT_EQ(a.value["totalSize"], 10);
  EXPECT_EQ(dump_compact(a.value).rfind(R"({"offset":0,"totalSize":10,"availableBytes":)", 0), 0u);

  test::write_upload_partial(f.dir, "share/.photo.jpg.t-42.palomir.part", "0123", 10);
  a = f.prepare(Json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["offset"], 4);

  // A partial of exactly the total needs no space at all.
  a = f.prepare({{"totalSize", 4}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["offset"], 4);

  a = f.prepare({{"totalSize", 3}});
  EXPECT_EQ(a.error, "已保存的断点超过源文件大小，请取消任务后重试。");

  // A total larger than the volume's free space by a wide margin; the byte
  // count varies with the disk, so only the form is checked exactly here.
  a = f.prepare({{"totalSize", 4 + avail + (1ull << 40)}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("目标磁盘空间不足，还需要 ", 0), 0u) << a.error;
  EXPECT_EQ(disk_space_short_text(1), "目标磁盘空间不足，还需要 1 字节。");
  EXPECT_TRUE(fs::exists(partial));
}

}  // namespace
}  // namespace palomir
