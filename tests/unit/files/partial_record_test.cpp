#include "files/partial_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

// A record is trusted only when it holds a whole size and, when it names one, a known maker:
// one cut by a kill, or anything else under its name, makes the partial beside it start over.
TEST(PartialRecord, ReadsOnlyAWholeSize) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nothing: no record
    std::optional<std::uint64_t> size;
    std::optional<PartialKind> kind;
  };
  const Case cases[] = {
      {"an upload's", "2000\nupload\n", 2000, PartialKind::kUpload},
      {"a save's", "2000\nsave\n", 2000, PartialKind::kSave},
      {"a size alone, written before records named their maker", "2000\n", 2000, std::nullopt},
      {"an empty file's size", "0\nupload\n", 0, PartialKind::kUpload},
      {"cut by a kill before its line end", "20", std::nullopt, std::nullopt},
      {"cut by a kill inside its maker", "20\nupl", std::nullopt, std::nullopt},
      {"a maker no program writes", "20\nsomeone\n", std::nullopt, std::nullopt},
      {"cut before its first byte", "", std::nullopt, std::nullopt},
      {"not a number", "12a\n", std::nullopt, std::nullopt},
      {"longer than any size", std::string(40, '9') + "\n", std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    if (c.content) dir.write("r", *c.content);
    const auto got = read_partial_record(AT_FDCWD, (dir / "r").string());
    EXPECT_EQ(got.has_value(), c.size.has_value());
    if (got && c.size) {
      EXPECT_EQ(got->total, *c.size);
      EXPECT_EQ(got->kind, c.kind);
    }
  }
}

// A record is written anew: whatever stood under its name (a link to another file included)
// goes first and is never written through.
TEST(PartialRecord, WritesANewFileUnderItsName) {
  test::TempDir dir;
  const auto other = dir.write("other", "keep");
  std::filesystem::create_symlink(other, dir / "r");
  ASSERT_EQ(write_partial_record(AT_FDCWD, (dir / "r").string(), 1234, PartialKind::kUpload), 0);
  EXPECT_EQ(test::read_file(other), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "r"));
  EXPECT_EQ(test::read_file(dir / "r"), "1234\nupload\n");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(read_partial_record(AT_FDCWD, (dir / "folder").string()));
  remove_partial_record(AT_FDCWD, (dir / "r").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "r"));
}

}  // namespace
}  // namespace palomir
