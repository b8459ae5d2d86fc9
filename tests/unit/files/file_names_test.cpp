#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "files/file_names.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

const std::regex kFallback("phone-upload-[0-9]+\\.bin");

unique_fd held(const TempDir& dir) { return unique_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); }

TEST(SafeNames, Sanitize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c*d?.txt", "abcd.txt"},
      {"..\\..\\evil.txt", "evil.txt"},
      {"a\tb\nc\u0085d.txt", "abcd.txt"},
      {"\u3000报告.doc\u00a0", "报告.doc"},
      {". a .", " a "},
      {"CON", "CON"},
      {"a<>|\"b", "ab"},
      {"\x7f\u009fx", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
  for (const std::string in : {"", "...", "   ", "/\\:*", " . "})
    EXPECT_TRUE(std::regex_match(sanitize_file_name(in), kFallback)) << in;

  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "汉";
  EXPECT_EQ(sanitize_file_name(long_name).size(), 180u * 3);
  std::string emoji;
  for (int i = 0; i < 190; ++i) emoji += "\U0001F600";
  EXPECT_EQ(sanitize_file_name(emoji), emoji.substr(0, 180 * 4));
  EXPECT_EQ(sanitize_file_name(std::string(179, 'a') + " b"), std::string(179, 'a') + " ")
      << "the cut is not trimmed again";
}

TEST(UniqueTargets, FirstFreeVariant) {
  TempDir dir;
  const auto taken = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) dir.write(n, "x");
  };
  taken({"a.txt", "a (1).txt", "archive.tar.gz", ".env", "notes"});
  fs::create_directory(dir / "pics.png");
  fs::create_symlink("/nonexistent/outside", dir / "dangling.txt");
  fs::create_symlink("/etc/hostname", dir / "outside.txt");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", "a (2).txt"},
      {"b.txt", "b.txt"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {".env", ".env (1)"},
      {"notes", "notes (1)"},
      {"pics.png", "pics (1).png"},
      {"dangling.txt", "dangling (1).txt"},  // a dangling link is a taken name
      {"outside.txt", "outside (1).txt"},
  };
  const unique_fd folder = held(dir);
  for (const auto& [name, expected] : cases) EXPECT_EQ(unique_name_at(folder.get(), name), expected) << name;
  EXPECT_FALSE(fs::exists("/nonexistent/outside"));
}

TEST(UniqueTargets, AllNumberedVariantsTaken) {
  TempDir dir;
  dir.write("a.txt", "");
  for (int n = 1; n <= 999; ++n) dir.write("a (" + std::to_string(n) + ").txt", "");
  const std::string name = unique_name_at(held(dir).get(), "a.txt");
  EXPECT_TRUE(std::regex_match(name, std::regex("a-[0-9]+\\.txt"))) << name;
}

TEST(UniqueTargets, CreationAndRenameNeverReplace) {
  TempDir dir;
  dir.write("a.txt", "old");
  fs::create_symlink("/nonexistent/target", dir / "l.txt");

  const unique_fd folder = held(dir);
  auto created = create_unique_file_at(folder.get(), "a.txt");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created.value().name, "a (1).txt");
  auto through_link = create_unique_file_at(folder.get(), "l.txt");
  ASSERT_TRUE(through_link);
  EXPECT_EQ(through_link.value().name, "l (1).txt");
  EXPECT_FALSE(fs::exists("/nonexistent/target"));

  const fs::path incoming = dir.write("incoming.part", "new");
  const auto renamed = rename_to_unique(incoming, dir.path(), "a.txt");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed.value(), dir / "a (2).txt");
  EXPECT_EQ(read_file(dir / "a.txt"), "old");
  EXPECT_EQ(read_file(dir / "a (2).txt"), "new");

  EXPECT_TRUE(rename_to_unique(incoming, dir / "missing-folder", "x").error().starts_with("No such file"));
}

}  // namespace
}  // namespace palomir
