/*
 * Checks how DialogFolders picks the folder, proposed name and selected file a file dialog opens
 * with. One test varies the path given by the page and whether the dialog saves or opens; the
 * other varies what was remembered from an earlier dialog. Both use real folders in a temporary
 * directory, because whether a path exists changes the answer.
 */
#include "app/dialog_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace palomir {
namespace {

TEST(DialogFolders, StartsWhereThePageSaysOnlyWhenItGivesAFullPath) {
  test::TempDir dir;
  const std::string home = (dir / "home").string();
  const std::string downloads = (dir / "下载").string();
  const std::string other = (dir / "other").string();
  // This write also brings the "other" folder into being, since only home and downloads are
  // created below.
  const std::string file = dir.write("other/f.txt", "f").string();
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(downloads);
  const DialogFolders folders(downloads, home);

  struct Case {
    const char* what;
    std::optional<std::string> default_path;
    bool saving;
    // Compared as three parts: the folder shown, the name proposed when saving, and the full path
    // of the file selected when opening.
    DialogStart expected;
  };
  // Only a full path whose folder exists moves the dialog away from downloads. Saving keeps the
  // last name part even when the folder is dropped, so "missing/x.txt" under the temporary
  // directory gives downloads with "x.txt". Opening never proposes a name, and selects a file only
  // if it exists: f.txt is selected, while gone.txt still leads to its folder with nothing
  // selected.
  const std::vector<Case> cases = {
      {"no path, open", std::nullopt, false, {downloads, "", ""}},
      {"no path, save", std::nullopt, true, {downloads, "", ""}},
      {"an empty path", "", true, {downloads, "", ""}},
      {"only a name to save: not the working folder", "a.txt", true, {downloads, "a.txt", ""}},
      {"a relative path keeps only its name", "sub/a.txt", true, {downloads, "a.txt", ""}},
      {"only a name to open selects nothing", "f.txt", false, {downloads, "", ""}},
      {"a full folder, open", other, false, {other, "", ""}},
      {"a full folder, save", other, true, {other, "", ""}},
      {"a full path of a file there, save", file, true, {other, "f.txt", ""}},
      {"a full path of a new file, save", other + "/new.txt", true, {other, "new.txt", ""}},
      {"a full path of a file, open selects it", file, false, {other, "", file}},
      {"a full path of a missing file, open", other + "/gone.txt", false, {other, "", ""}},
      {"a full path in a missing folder", (dir / "missing/x.txt").string(), true, {downloads, "x.txt", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DialogStart got = folders.start(c.default_path, c.saving);
    EXPECT_EQ(got.folder, c.expected.folder);
    EXPECT_EQ(got.name, c.expected.name);
    EXPECT_EQ(got.select, c.expected.select);
  }
}

// The order of preference is the remembered folder, then downloads, then home, and a folder that
// does not exist is passed over.
TEST(DialogFolders, GoesBackToTheLastFolderChosenElseDownloadsElseHome) {
  test::TempDir dir;
  const std::string home = (dir / "home").string();
  const std::string downloads = (dir / "downloads").string();
  const std::string chosen = (dir / "chosen").string();
  for (const auto& d : {home, downloads, chosen}) std::filesystem::create_directories(d);

  struct Case {
    const char* what;
    std::string downloads;
    std::optional<std::string> accepted;  // what the user accepted in an earlier dialog
    // Tells remember whether the accepted path is itself the folder or a file whose parent is
    // wanted.
    bool chose_folder;
    bool remove_chosen;  // the folder is removed before the next dialog
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no download folder configured", "", std::nullopt, false, false, home},
      {"the download folder does not exist", (dir / "gone").string(), std::nullopt, false, false, home},
      {"nothing chosen yet", downloads, std::nullopt, false, false, downloads},
      {"a file chosen: its folder", downloads, chosen + "/a.txt", false, false, chosen},
      {"a folder chosen: that folder", downloads, chosen, true, false, chosen},
      {"the chosen folder removed since", downloads, chosen + "/a.txt", false, true, downloads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Recreated for each case, so one that removes the folder does not affect those after it,
    // wherever it stands in the table.
    std::filesystem::create_directories(chosen);
    // A new object per case keeps a folder remembered in one case from reaching the next.
    DialogFolders folders(c.downloads, home);
    // The a.txt in these paths is never created, so the parent must be taken from the path alone,
    // as for a file about to be saved.
    if (c.accepted) folders.remember(*c.accepted, c.chose_folder);
    // Removed after remember and before start, so the check that the folder exists has to happen
    // when the dialog starts.
    if (c.remove_chosen) std::filesystem::remove_all(chosen);
    // A bare name when saving and no path when opening both leave the folder to the fallback
    // order, so they must agree.
    EXPECT_EQ(folders.start("name.txt", true).folder, c.expected);
    EXPECT_EQ(folders.start(std::nullopt, false).folder, c.expected);
    // A full path from the page still wins over the folder remembered.
    EXPECT_EQ(folders.start(home, false).folder, home);
  }
}

}  // namespace
}  // namespace palomir
