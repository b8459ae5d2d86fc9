#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files/directory_listing.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;

// The listing read back as a tree; its text must be what dump_compact writes
// for that tree, byte for byte.
Result<Json> listed(const fs::path& root, const std::optional<std::string>& relative) {
  auto r = list_directory_blocking(root, relative);
  if (!r) return std::move(r).take_error();
  auto tree = parse_json_text(r.value().text);
  EXPECT_TRUE(tree) << tree.error();
  if (!tree) return Json();
  EXPECT_EQ(dump_compact(tree.value()), r.value().text);
  return tree;
}

std::vector<std::string> names(const Json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST(DirectoryListing, FoldersFirstThenFoldedNamesByCodePoint) {
  test::TempDir t;
  for (const char* f : {"b.txt", "a.txt", "file10", "file2", "Zebra", "apple", "中文", "Éclair", "eclair"})
    t.write(f, "");
  fs::create_directory(t / "B");
  fs::create_directory(t / "A");
  auto r = listed(t.path(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  const std::vector<std::string> expected = {"A",     "B",      "a.txt",  "apple", "b.txt",
                                             "eclair", "file10", "file2", "Zebra", "Éclair", "中文"};
  EXPECT_EQ(names(r.value()), expected);
}

TEST(DirectoryListing, NamesEqualAfterFoldingKeepDiskOrder) {
  test::TempDir t;
  t.write("Readme.md", "");
  t.write("README.md", "");
  t.write("readme.md", "");
  auto r = listed(t.path(), "");
  ASSERT_TRUE(r) << r.error();
  // The disk's order among the three decides; read it the same way.
  std::vector<std::string> disk;
  for (const auto& e : fs::directory_iterator(t.path())) disk.push_back(e.path().filename());
  EXPECT_EQ(names(r.value()), disk);
}

TEST(DirectoryListing, FoldingUsesTheFullUnicodeMapping) {
  const struct {
    const char *name, *folded;
  } cases[] = {
      {"ABC.TXT", "abc.txt"},
      {"ÉCOLE", "école"},
      {"ΟΔΟΣ", "οδος"},  // capital sigma at the end of a word takes the final form
      {"ΣΑ", "σα"},
      {"İ", "i̇"},  // dotted capital I becomes i and a combining dot
      {"中文", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_name(c.name), c.folded) << c.name;
}

TEST(DirectoryListing, EntriesCarryTheirOwnMetadata) {
  test::TempDir t;
  t.write("root/docs/a.md", "12345");
  t.write("root/old.log", "");
  t.write("root/\xff\xfe.png", "x");
  fs::create_directory(t / "root/docs/sub");
  fs::create_symlink("docs", t / "root/docs-link");
  fs::create_symlink("missing", t / "root/dangling.txt");
  test::set_mtime(t / "root/old.log", -3600);
  test::set_mtime(t / "root/docs/a.md", 1600000000, 500);

  auto top = listed(t / "root", std::nullopt);
  ASSERT_TRUE(top) << top.error();
  // The name that is not UTF-8 is left out: no path a peer can send names it.
  ASSERT_EQ(top.value().size(), 4u);
  const Json& docs = top.value()[0];
  EXPECT_EQ(docs["kind"], "folder");
  // A link to a folder is not a folder: its kind comes from its name.
  const Json& link = top.value()[2];
  EXPECT_EQ(link["name"], "docs-link");
  EXPECT_EQ(link["kind"], "other");
  EXPECT_EQ(link["size"], 4u);  // the link's own size: the length of "docs"
  const Json& dangling = top.value()[1];
  EXPECT_EQ(dangling["name"], "dangling.txt");
  EXPECT_EQ(dangling["kind"], "document");
  const Json& old_log = top.value()[3];
  EXPECT_EQ(old_log["name"], "old.log");
  EXPECT_TRUE(old_log["modified_at"].is_null());

  auto sub = list_directory_blocking(t / "root", "docs");
  ASSERT_TRUE(sub) << sub.error();
  struct stat sub_folder;
  ASSERT_EQ(::lstat((t / "root/docs/sub").c_str(), &sub_folder), 0);
  EXPECT_EQ(sub.value().text,
            R"([{"name":"sub","kind":"folder","size":)" + std::to_string(sub_folder.st_size) +
                R"(,"modified_at":")" + std::to_string(sub_folder.st_mtim.tv_sec) +
                R"(","relative_path":"docs\\sub"},)"
                R"({"name":"a.md","kind":"document","size":5,"modified_at":"1600000000","relative_path":"docs\\a.md"}])");
}

// The text written straight matches the tree of the same records dumped by the
// serialiser: escapes, number forms and key order. Names that are not UTF-8
// are left out, wherever they sort.
TEST(DirectoryListing, TextIsTheSerialisedTreeForAwkwardNames) {
  test::TempDir t;
  const std::string folder = "引\"号";
  const struct {
    std::string raw, shown, kind;  // shown empty: left out
  } rows[] = {
      // In listing order: the folder, then by folded name.
      {"Zsub", "Zsub", "folder"},
      {"\x01ctl.log", "\x01ctl.log", "document"},
      {"\"quoted\".txt", "\"quoted\".txt", "document"},
      {"back\\slash.md", "back\\slash.md", "document"},
      {"bad\xc0\xaf.txt", "", "document"},  // an overlong "/"
      {"del\x7f.csv", "del\x7f.csv", "document"},
      {"nl\nline.txt", "nl\nline.txt", "document"},
      {"tab\there.txt", "tab\there.txt", "document"},
      {"ΣΑΣ.doc", "ΣΑΣ.doc", "document"},
      {"中文.png", "中文.png", "image"},
      {"\xed\xa0\x80.bin", "", "other"},  // a surrogate
      {"\xff\xfe", "", "folder"},
      {"😀.jpg", "😀.jpg", "image"},
  };
  Json expected = Json::array();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const fs::path p = t / "root" / folder / rows[i].raw;
    if (rows[i].kind == "folder") {
      fs::create_directories(p);
    } else {
      t.write((fs::path("root") / folder / rows[i].raw).string(), std::string(i, 'x'));
    }
    test::set_mtime(p, 1700000000 + static_cast<long>(i));
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    if (rows[i].shown.empty()) continue;
    Json entry = Json::object();
    entry["name"] = rows[i].shown;
    entry["kind"] = rows[i].kind;
    entry["size"] = static_cast<std::uint64_t>(st.st_size);
    entry["modified_at"] = std::to_string(1700000000 + i);
    entry["relative_path"] = folder + "\\" + rows[i].shown;
    expected.push_back(std::move(entry));
  }
  auto r = list_directory_blocking(t / "root", folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().text, dump_compact(expected));
}

TEST(DirectoryListing, ChoosesTheFolderAndRefusesWhatLeavesIt) {
  test::TempDir t;
  t.write("root/top.txt", "");
  t.write("root/docs/in-docs.txt", "");
  t.write("root/  blank/in-blank.txt", "");
  t.write("root-sibling/x.txt", "");
  t.write("outside/secret.txt", "");
  fs::create_directory(t / "root/empty");
  fs::create_symlink("../outside", t / "root/out-link");
  const std::string outside_abs = (t / "outside").string();
  const struct {
    std::optional<std::string> relative;
    std::string expected;  // first name listed, "" for none, or "!" and the failure
  } cases[] = {
      {std::nullopt, "  blank"},
      {"", "  blank"},
      {" \t\u3000", "  blank"},
      {"docs", "in-docs.txt"},
      {"docs\\", "in-docs.txt"},
      {"docs/..", "  blank"},
      {"  blank", "in-blank.txt"},  // joined untrimmed
      {"empty", ""},
      {"..", "!拒绝访问未授权路径。"},
      {"docs/../..", "!拒绝访问未授权路径。"},
      {"../root-sibling", "!拒绝访问未授权路径。"},
      {outside_abs, "!拒绝访问未授权路径。"},
      {"out-link", "!拒绝访问未授权路径。"},
      {"nothing", "!目录不可读取：" + test::kNoSuchFile},
      {"top.txt", "!目录读取失败：Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = listed(t / "root", c.relative);
    const std::string what = c.relative.value_or("(absent)");
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error(), c.expected.substr(1)) << what;
    } else {
      ASSERT_TRUE(r) << what << ": " << r.error();
      EXPECT_EQ(r.value().empty() ? "" : r.value()[0]["name"].get<std::string>(), c.expected) << what;
    }
  }
  fs::remove_all(t / "root");
  auto gone = list_directory_blocking(t / "root", std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "授权目录不可读取：" + test::kNoSuchFile);
}

}  // namespace
}  // namespace palomir
