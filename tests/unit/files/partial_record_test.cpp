#include "files/partial_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

// A record is trusted only when it holds a whole size: one cut by a kill, or anything else
// under its name, makes the partial beside it start over.
TEST(PartialRecord, ReadsOnlyAWholeSize) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nothing: no record
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {"a size", "2000\n", 2000},
      {"an empty file's size", "0\n", 0},
      {"cut by a kill before its line end", "20", std::nullopt},
      {"cut before its first byte", "", std::nullopt},
      {"not a number", "12a\n", std::nullopt},
      {"longer than any size", std::string(40, '9') + "\n", std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    if (c.content) dir.write("r", *c.content);
    EXPECT_EQ(read_partial_record(AT_FDCWD, (dir / "r").string()), c.size);
  }
}

// A record is written anew: whatever stood under its name (a link to another file included)
// goes first and is never written through.
TEST(PartialRecord, WritesANewFileUnderItsName) {
  test::TempDir dir;
  const auto other = dir.write("other", "keep");
  std::filesystem::create_symlink(other, dir / "r");
  ASSERT_EQ(write_partial_record(AT_FDCWD, (dir / "r").string(), 1234), 0);
  EXPECT_EQ(test::read_file(other), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "r"));
  EXPECT_EQ(read_partial_record(AT_FDCWD, (dir / "r").string()), 1234u);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read_partial_record(AT_FDCWD, (dir / "folder").string()), std::nullopt);
  remove_partial_record(AT_FDCWD, (dir / "r").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "r"));
}

}  // namespace
}  // namespace palomir
