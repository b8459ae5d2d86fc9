/*
 * Checks the temporary name made beside a download's final path, a dot, the name, the Unix
 * seconds, an optional counter and ".download", against names already taken in the same second.
 */
#include "files/temp_download_path.hpp"

#include <gtest/gtest.h>

#include "files/file_names.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

TEST(TempDownloadPath, NamesAFreeDotSiblingWithTheSeconds) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::filesystem::path final_path;
    std::vector<std::string> taken_suffixes;  // counters already taken this second ("" = plain)
    std::string expected_name;                // the name between the first dot and the seconds
    std::string counter;
  };
  // The long name keeps 77 characters of 3 bytes plus ".b", 233 bytes. With two dots, ten digits
  // of seconds and ".download" that is 254; one more character would pass 255.
  const std::vector<Case> cases = {
      {"free plain name", dir / "x.bin", {}, "x.bin", ""},
      {"plain taken", dir / "y.bin", {""}, "y.bin", ".1"},
      {"plain and 1 taken", dir / "z.bin", {"", ".1"}, "z.bin", ".2"},
      {"no file name", dir.path() / "", {}, "upload", ""},
      {"invalid UTF-8", dir / "bad\xff.bin", {}, "upload", ""},
      {"a 251-byte name is cut so that the seconds and the suffix fit too", dir / (test::repeat("长", 83) + ".b"), {},
       test::repeat("长", 77) + ".b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second is read before the taken files are written because their names contain it.
    const std::uint64_t before = unix_seconds_now();
    for (const auto& suffix : c.taken_suffixes)
      dir.write("." + c.expected_name + "." + std::to_string(before) + suffix + ".download", "");
    const auto got = temp_download_path(c.final_path);
    const std::uint64_t after = unix_seconds_now();
    if (before != after) continue;  // a second boundary passed: the taken names no longer apply
    EXPECT_EQ(got.parent_path(), dir.path());
    EXPECT_EQ(got.filename().string(),
              "." + c.expected_name + "." + std::to_string(before) + c.counter + ".download");
  }
}

}  // namespace
}  // namespace palomir
