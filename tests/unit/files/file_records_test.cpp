/*
 * Checks the JSON form of file records, the conversions that fill them, and the error and number
 * texts, by comparing results with exact literals. Metadata comes from hand-filled stat
 * structures, so times and sizes are fixed. Paths such as /srv/data are plain text here: no test
 * creates them on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "files/file_messages.hpp"
#include "files/file_records.hpp"

namespace palomir {
namespace {

// The braces zero every field not set below, so st_mode names no file type.
struct stat metadata_at(long seconds, long nanoseconds = 0, off_t size = 0) {
  struct stat st{};
  st.st_mtim.tv_sec = seconds;
  st.st_mtim.tv_nsec = nanoseconds;
  st.st_size = size;
  return st;
}

TEST(FileRecords, JsonKeysComeInRecordOrder) {
  FileRecordWithData with_data;
  static_cast<FileRecord&>(with_data) = {"d\\a.txt", "a.txt", "document", 5, "12", "d\\a.txt",
                                         "text/plain; charset=utf-8"};
  with_data.data_base64 = "aGVsbG8=";
  // Whole strings are compared, so a moved key fails, and so does an absent time that is dropped
  // instead of written as null. The size 18446744073709551615 is 2^64 - 1, which a signed or
  // floating-point conversion would change.
  const struct {
    Json json;
    const char* expected;
  } cases[] = {
      {to_json(FileRecord{"a.png", "a.png", "image", 3, std::nullopt, "a.png", "image/png"}),
       R"({"id":"a.png","name":"a.png","kind":"image","size":3,"modified_at":null,"relative_path":"a.png","content_type":"image/png"})"},
      {to_json(with_data),
       R"({"id":"d\\a.txt","name":"a.txt","kind":"document","size":5,"modified_at":"12","relative_path":"d\\a.txt","content_type":"text/plain; charset=utf-8","data_base64":"aGVsbG8="})"},
      {to_json(DirectoryEntry{"x", "x", "other", 18446744073709551615ULL, "0", "x"}),
       R"({"id":"x","name":"x","kind":"other","size":18446744073709551615,"modified_at":"0","relative_path":"x"})"},
      {to_json(LocalFileInfo{"a.pdf", 9, "application/pdf", std::nullopt}),
       R"({"name":"a.pdf","size":9,"contentType":"application/pdf","modifiedAt":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(c.json), c.expected);
}

// Nanoseconds count forward from the second, so {-1, 500000000} is -0.5 s. Rounding toward zero
// would give "0"; the case demands no value instead.
TEST(FileRecords, ModifiedSecondsDropTheFractionAndVanishBefore1970) {
  const struct {
    long seconds, nanoseconds;
    std::optional<std::string> expected;
  } cases[] = {
      {0, 0, "0"},
      {1700000000, 999999999, "1700000000"},
      {-1, 500000000, std::nullopt},  // half a second before 1970
      {-86400, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(modified_seconds_text(metadata_at(c.seconds, c.nanoseconds)), c.expected) << c.seconds;
}

// The root itself and a file outside it both give an empty text. Parts are joined with
// backslashes, and the byte FF, never valid in UTF-8, becomes U+FFFD (EF BF BD).
TEST(FileRecords, RelativePathTakesTheRootOffByWholeComponents) {
  const struct {
    const char *root, *file, *expected;
  } cases[] = {
      {"/srv/data", "/srv/data/a.txt", "a.txt"},
      {"/srv/data", "/srv/data/docs/deep/a.txt", "docs\\deep\\a.txt"},
      {"/srv/data/", "/srv/data/docs/a.txt", "docs\\a.txt"},
      {"/srv/data", "/srv/database/a.txt", ""},  // a prefix of the text, not of the components
      {"/srv/data", "/srv/data", ""},
      {"/", "/etc/hosts", "etc\\hosts"},
      {"/srv/data", "/srv/data/bad-\xff.txt", "bad-\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_path_text(c.root, c.file), c.expected) << c.file;
}

TEST(FileRecords, DirectoryEntryFallsBackForNamesThatAreNotUtf8) {
  // This name is valid UTF-8, so the fallback "x.bin" must not show up anywhere in the record.
  const DirectoryEntry good = build_directory_entry("/r", "/r/sub/Report.PDF", metadata_at(42, 0, 7), "x.bin");
  EXPECT_EQ(dump_compact(to_json(good)),
            R"({"id":"sub\\Report.PDF","name":"Report.PDF","kind":"document","size":7,"modified_at":"42","relative_path":"sub\\Report.PDF"})");
  // The byte FE makes the name invalid, so the fallback replaces it, while the relative path keeps
  // the real name with U+FFFD in place of the byte.
  const DirectoryEntry bad = build_directory_entry("/r", "/r/\xfe.png", metadata_at(-3), "safe.png");
  EXPECT_EQ(bad.name, "safe.png");
  EXPECT_EQ(bad.relative_path, "\xEF\xBF\xBD.png");
  EXPECT_EQ(bad.kind, "image");
  EXPECT_EQ(bad.modified_at, std::nullopt);
}

TEST(FileMessages, TextsAndDigits) {
  // The expected texts hold Linux errno numbers and the C library's English wording.
  EXPECT_EQ(save_failed_message(ENOSPC), "文件保存失败：No space left on device (os error 28)");
  EXPECT_EQ(metadata_failed_message(ENOENT), "文件信息读取失败：No such file or directory (os error 2)");
  EXPECT_EQ(save_folder_unreachable_message(ENOTDIR), "保存目录不可访问：Not a directory (os error 20)");
  EXPECT_EQ(u64_to_string(0), "0");
  EXPECT_EQ(u64_to_string(1000), "1000");
  EXPECT_EQ(u64_to_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

}  // namespace
}  // namespace palomir
