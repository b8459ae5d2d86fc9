/*
 * Runs migrate_legacy_config_from on real files in temporary folders and compares what lies in the
 * configuration folder afterwards. The legacy files go into a Palomir folder under the temporary
 * root, which is the first argument, and the second argument is the destination. A table covers
 * copying, keeping what is already there and ignoring other entries. A separate test covers a
 * legacy folder that is absent or is really a file, where the destination must not even be
 * created.
 */
#include "state/legacy_migration.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

TEST(LegacyMigration, CopiesOnlyMissingRegularFiles) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> legacy;    // name → content ("<dir>" makes a folder)
    std::vector<std::pair<const char*, const char*>> existing;  // already in the configuration folder
    std::vector<std::pair<const char*, const char*>> expected;  // in the configuration folder afterwards
  };
  const std::vector<Case> cases = {
      {"both copied into a folder made for them",
       {{"authorized_roots.json", "R"}, {"desktop_state.json", "D"}},
       {},
       {{"authorized_roots.json", "R"}, {"desktop_state.json", "D"}}},
      {"an existing state file is kept",
       {{"authorized_roots.json", "R"}, {"desktop_state.json", "D"}},
       {{"desktop_state.json", "mine"}},
       {{"authorized_roots.json", "R"}, {"desktop_state.json", "mine"}}},
      {"a folder in place of a file is not copied",
       {{"desktop_state.json", "<dir>"}, {"authorized_roots.json", "R"}},
       {},
       {{"authorized_roots.json", "R"}}},
      {"other files and the accounts folder stay",
       {{"installation_id", "I"}, {"accounts/guest/desktop_state.json", "A"}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own root, so files copied by one case cannot satisfy or spoil the next.
    TempDir work;
    // This folder exists before the call only when the case lists existing files, so the first
    // case also proves that the missing parents are made.
    const fs::path config = work / "home" / ".config" / "Palomir";
    for (const auto& [name, content] : c.legacy) {
      // Both sides would be plain pointers without the string_view, and == would compare addresses
      // instead of text.
      if (std::string_view(content) == "<dir>") fs::create_directories(work / "Palomir" / name);
      else work.write(std::string("Palomir/") + name, content);
    }
    for (const auto& [name, content] : c.existing) work.write("home/.config/Palomir/" + std::string(name), content);

    migrate_legacy_config_from(work.path(), config);

    std::vector<std::pair<std::string, std::string>> found;
    // The iterator throws on a missing folder, and a case that copies nothing may leave none
    // behind.
    if (fs::exists(config))
      for (const auto& entry : fs::recursive_directory_iterator(config))
        if (entry.is_regular_file())
          found.emplace_back(fs::relative(entry.path(), config).string(), read_file(entry.path()));
    // Directory iteration has no fixed order, so the result is sorted by name. The expected lists
    // must therefore be written in name order too.
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::string, std::string>> expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(found, expected);
  }
}

TEST(LegacyMigration, NoLegacyFolderCreatesNothing) {
  TempDir work;
  const fs::path config = work / "config";
  migrate_legacy_config_from(work.path(), config);
  EXPECT_FALSE(fs::exists(config));
  // The second half puts a regular file where the legacy folder would be, so a bare existence
  // check on that name would not be enough to pass.
  work.write("Palomir", "a file, not a folder");
  migrate_legacy_config_from(work.path(), config);
  EXPECT_FALSE(fs::exists(config));
}

}  // namespace
}  // namespace palomir
