/*
 * Follows a file name from untrusted text to a free entry in a folder. Sanitising removes
 * forbidden characters, fitting cuts the name to the bytes one entry may have, and numbering finds
 * a variant that is not taken. The first tests work on strings alone. The later ones create and
 * rename real files through a folder descriptor or path, and check that existing entries and link
 * targets stay untouched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "base/utf8.hpp"
#include "files/file_names.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::repeat;
using test::TempDir;

// The digits differ from call to call, so only the shape can be compared.
const std::regex kFallback("phone-upload-[0-9]+\\.bin");

// O_PATH gives a descriptor that only locates the folder, which is enough for calls relative to
// it. The returned unique_fd owns it, so it must outlive each use of get().
unique_fd held(const TempDir& dir) { return unique_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); }

TEST(SafeNames, Sanitize) {
  // Separators are removed and do not split the name: "..\..\evil.txt" becomes "....evil.txt", and
  // then the leading dots go. White space is trimmed before dots, once: ". a ." has dots at its
  // ends, so the inner spaces remain, while " . " loses everything and gets the fallback.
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

  // The limit is 180 characters, not bytes, so the result has 540 bytes here and 720 for the emoji
  // below. That is more than a folder entry can hold, which is why fit_file_name is needed as
  // well.
  const std::string long_name = repeat("汉", 200);
  EXPECT_EQ(sanitize_file_name(long_name).size(), 180u * 3);
  const std::string emoji = repeat("\U0001F600", 190);
  EXPECT_EQ(sanitize_file_name(emoji), emoji.substr(0, 180 * 4));
  // The space is the 180th character and becomes the last one only through the cut, after trimming
  // is done.
  EXPECT_EQ(sanitize_file_name(std::string(179, 'a') + " b"), std::string(179, 'a') + " ")
      << "the cut is not trimmed again";
}

TEST(SafeNames, CutToOneFolderEntry) {
  const std::string han = "长";  // three bytes of UTF-8
  struct Case {
    const char* what;
    std::string name;
    // Bytes the caller will add around the name, which the result has to leave free.
    std::size_t reserved;
    std::string expected;
  };
  // The room is 255 less the reserved bytes. With 51 reserved, 204 remain; ".b" takes 2, and 202 /
  // 3 gives 67 whole characters. For ".pdf" with nothing reserved, 251 / 3 gives 83. Unused bytes
  // are left over, since half a character would not be valid UTF-8.
  const Case cases[] = {
      {"a name that fits stays whole", "photo.jpg", 0, "photo.jpg"},
      {"exactly 255 bytes fit", std::string(251, 'a') + ".txt", 0, std::string(251, 'a') + ".txt"},
      {"83 Chinese characters and \".b\" (251 bytes) fit a name alone", repeat(han, 83) + ".b", 0,
       repeat(han, 83) + ".b"},
      {"the same name as a partial file of a 36-character transfer id loses whole characters",
       repeat(han, 83) + ".b", 1 + 1 + 36 + 13, repeat(han, 67) + ".b"},
      {"180 Chinese characters, as sanitising leaves them, lose the rest", repeat(han, 180) + ".pdf", 0,
       repeat(han, 83) + ".pdf"},
      {"a four-byte character is never split", std::string(250, 'a') + "\U0001F600\U0001F600.txt", 0,
       std::string(250, 'a') + ".txt"},
      {"only the text after the last dot is the extension: archive.tar.gz keeps gz", repeat(han, 90) + ".tar.gz",
       0, repeat(han, 84) + ".gz"},
      {"no extension: the name is cut at its end", repeat(han, 100), 0, repeat(han, 85)},
      {"a leading dot starts no extension", "." + repeat(han, 100), 0, "." + repeat(han, 84)},
      {"an extension that leaves no room is cut with the name", "a." + std::string(300, 'x'), 0,
       "a." + std::string(253, 'x')},
  };
  for (const Case& c : cases) {
    const std::string fitted = fit_file_name(c.name, c.reserved);
    EXPECT_EQ(fitted, c.expected) << c.what;
    EXPECT_LE(fitted.size() + c.reserved, kMaxFileNameBytes) << c.what;
    EXPECT_TRUE(utf8::is_valid(fitted)) << c.what;
  }
}

// The partial file of a save is found again by its target's name: a name that fits stays as it
// is, and every cut name keeps a mark of the whole one, so that two long names that share
// their first bytes never share a partial, in this run or the next.
TEST(SafeNames, CutNamesStayApart) {
  const std::string han = "长";
  const std::size_t reserved = 1 + 13;  // ".<name>.palomir.part"
  struct Case {
    const char* what;
    std::string name;
    std::string shape;  // a regular expression of the result
  };
  // With 14 bytes reserved, 241 remain, and the mark "~" with its 16 digits takes 17. Beside
  // ".jpg" that leaves 220 bytes, or 73 characters of three bytes; without an extension it leaves
  // 224, or 74.
  const Case cases[] = {
      {"a name that fits stays whole", "photo.jpg", "photo\\.jpg"},
      {"exactly 241 bytes fit", std::string(237, 'a') + ".txt", "a{237}\\.txt"},
      {"a Chinese stem loses whole characters before the mark", repeat(han, 80) + "1.jpg",
       "(长){73}~[0-9a-f]{16}\\.jpg"},
      {"the same but for its last character", repeat(han, 80) + "2.jpg", "(长){73}~[0-9a-f]{16}\\.jpg"},
      {"no extension", repeat(han, 100), "(长){74}~[0-9a-f]{16}"},
      {"an extension that leaves no room is cut with the name", "a." + std::string(300, 'x'),
       "a\\.x{222}~[0-9a-f]{16}"},
  };
  // Collects the results of all cases: the two stems that differ only in "1" and "2" are cut to
  // the same characters, so only the mark keeps them apart.
  std::set<std::string> results;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = fit_file_name_distinct(c.name, reserved);
    EXPECT_TRUE(std::regex_match(fitted, std::regex(c.shape))) << fitted;
    EXPECT_LE(fitted.size() + reserved, kMaxFileNameBytes);
    EXPECT_TRUE(utf8::is_valid(fitted));
    EXPECT_TRUE(results.insert(fitted).second) << "cut alike: " << fitted;
  }
  // The mark is the same in every run: a partial left before a restart is found again.
  EXPECT_EQ(fit_file_name_distinct(repeat(han, 80) + "1.jpg", reserved), repeat(han, 73) + "~28b9d63246c86cd9.jpg");
}

TEST(SafeNames, EveryVariantOfALongNameFits) {
  const std::string han = "长";
  struct Case {
    const char* what;
    std::string name;
    int n;
    std::string expected;
  };
  // The number is never cut; the stem pays for it. " (999)" and ".b" take 8 of 255 bytes, and 247
  // / 3 leaves 82 characters. An extension that is too long counts as part of the stem, so the
  // number then stands at the very end.
  const Case cases[] = {
      {"a short name keeps its stem", "a.txt", 7, "a (7).txt"},
      {"251 bytes and \" (1)\" would be 255: it fits", std::string(247, 'a') + ".txt", 1,
       std::string(247, 'a') + " (1).txt"},
      {"\" (10)\" costs the stem one byte", std::string(247, 'a') + ".txt", 10, std::string(246, 'a') + " (10).txt"},
      {"Chinese stems lose whole characters", repeat(han, 83) + ".b", 999, repeat(han, 82) + " (999).b"},
      {"an extension that leaves no room keeps the number", "a." + std::string(300, 'x'), 2,
       "a." + std::string(249, 'x') + " (2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_variant(c.name, c.n), c.expected) << c.what;
  // Past the last numbered variant the suffix becomes a hyphen and digits that vary, and the
  // result must still fit.
  const std::string stamped = name_variant(repeat(han, 90) + ".pdf", kMaxNumberedVariant + 1);
  EXPECT_LE(stamped.size(), kMaxFileNameBytes);
  EXPECT_TRUE(std::regex_match(stamped, std::regex("(长)+-[0-9]+\\.pdf"))) << stamped;
}

TEST(UniqueTargets, ALongNameIsCreatedAndItsVariantsToo) {
  TempDir dir;
  const std::string name = repeat("长", 90) + ".pdf";
  const unique_fd folder = held(dir);
  auto first = create_unique_file_at(folder.get(), name);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value().name, repeat("长", 83) + ".pdf");
  // The variant is cut from the whole name again: " (1)" and ".pdf" take 8 bytes, so one more
  // character goes and 82 remain. The rename below finds both names taken and moves on to " (2)".
  auto second = create_unique_file_at(folder.get(), name);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second.value().name, repeat("长", 82) + " (1).pdf");
  const fs::path incoming = dir.write("incoming.part", "x");
  const auto renamed = rename_to_unique(incoming, dir.path(), name);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed.value().filename().string(), repeat("长", 82) + " (2).pdf");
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

  // The number goes before the last extension only, hence "archive.tar (1).gz". The leading dot of
  // ".env" starts no extension, so its number comes last. Folders and links take a name just as
  // files do.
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
  // Probing the dangling link must not create the file it points to.
  EXPECT_FALSE(fs::exists("/nonexistent/outside"));
}

TEST(UniqueTargets, AllNumberedVariantsTaken) {
  TempDir dir;
  dir.write("a.txt", "");
  for (int n = 1; n <= 999; ++n) dir.write("a (" + std::to_string(n) + ").txt", "");
  // The temporary descriptor lives until the end of this full expression, so it is still open
  // during the call.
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
  // An exclusive create fails on a link even when its target is missing. Without that, the new
  // file would appear at the target, outside the folder.
  auto through_link = create_unique_file_at(folder.get(), "l.txt");
  ASSERT_TRUE(through_link);
  EXPECT_EQ(through_link.value().name, "l (1).txt");
  EXPECT_FALSE(fs::exists("/nonexistent/target"));

  const fs::path incoming = dir.write("incoming.part", "new");
  // Both "a.txt" and the "a (1).txt" created above are taken, so the rename has to reach number 2
  // without replacing either.
  const auto renamed = rename_to_unique(incoming, dir.path(), "a.txt");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed.value(), dir / "a (2).txt");
  EXPECT_EQ(read_file(dir / "a.txt"), "old");
  EXPECT_EQ(read_file(dir / "a (2).txt"), "new");

  // A missing folder is answered as the system's error text in the result, not by trying further
  // variants.
  EXPECT_TRUE(rename_to_unique(incoming, dir / "missing-folder", "x").error().starts_with("No such file"));
}

}  // namespace
}  // namespace palomir
