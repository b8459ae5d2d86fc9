/*
 * Checks that names too long for a path component are cut to at most 255 bytes without splitting a
 * UTF-8 character, first for every name in a path, then for its folders alone. Only path values
 * are compared; no file is made.
 */
#include <gtest/gtest.h>

#include "files/fitted_path.hpp"
#include "support/file_tree.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;
using test::repeat;

TEST(FitPathNames, CutsEachLongNameAsFileNamesAreCut) {
  const std::string long_folder = repeat("长", 255);  // 765 bytes
  const std::string cut_folder = repeat("长", 85);    // 255 bytes of whole characters
  // In the extension case the name has 100 × 3 + 2 = 302 bytes. Keeping ".d" leaves 253, room for
  // 84 whole characters (252 bytes), so the result has 254.
  const struct {
    const char* what;
    fs::path path, expected;
  } cases[] = {
      {"names that fit stay", "/home/u/下载/报告.pdf", "/home/u/下载/报告.pdf"},
      {"a long folder name", "/s/" + long_folder + "/a.txt", "/s/" + cut_folder + "/a.txt"},
      {"at the limit", "/s/" + repeat("a", 255), "/s/" + repeat("a", 255)},
      {"one byte over", "/s/" + repeat("a", 256), "/s/" + repeat("a", 255)},
      {"the extension kept", "/s/" + repeat("深", 100) + ".d", "/s/" + repeat("深", 84) + ".d"},
      {"every long name", "/" + long_folder + "/" + long_folder, "/" + cut_folder + "/" + cut_folder},
      {"a relative path", long_folder + "/x", cut_folder + "/x"},
      {"a trailing separator", "/s/" + long_folder + "/", "/s/" + cut_folder + "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_path_names(c.path), c.expected) << c.what;
}

TEST(FitFolderNames, LeavesTheFileNameToTheSave) {
  const std::string long_name = repeat("长", 255);
  const std::string cut = repeat("长", 85);
  EXPECT_EQ(fit_folder_names("/s/" + long_name + "/" + long_name + ".txt"),
            fs::path("/s/" + cut + "/" + long_name + ".txt"));
  EXPECT_EQ(fit_folder_names("a.txt"), fs::path("a.txt"));
  // With a trailing separator the last component is empty, so the long name counts as a folder and
  // is cut.
  EXPECT_EQ(fit_folder_names("/s/" + long_name + "/"), fs::path("/s/" + cut + "/"));
}

}  // namespace
}  // namespace palomir
