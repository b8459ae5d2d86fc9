#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "files/abandoned_partials.hpp"
#include "files/folder_handle.hpp"
#include "files/partial_writers.hpp"
#include "files/resumable_target.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace palomir {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

FolderHandle hold(const fs::path& folder) {
  auto opened = FolderHandle::open(folder, "open: ");
  EXPECT_TRUE(opened) << opened.error();
  return std::move(opened).take();
}

// Sets the entry's modification time `age` before `now`.
void written_ago(const fs::path& path, Clock::time_point now, Clock::duration age) {
  const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch()).count();
  const timespec times[2] = {{at / 1'000'000'000, at % 1'000'000'000}, {at / 1'000'000'000, at % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An upload of photo.jpg under the transfer id t-new is registered in a folder
// that holds partial files of earlier uploads and other entries.
TEST(AbandonedPartials, AnUploadRemovesThePartialsThatNoTransferWillContinue) {
  struct Case {
    const char* what;
    const char* name;
    Clock::duration age;
    bool with_record;  // the ".palomir.size" record of the total beside it
    bool removed;
  };
  const Case cases[] = {
      {"the same file under an earlier transfer id, stopped a while ago", ".photo.jpg.t-old.palomir.part", 2min, false, true},
      {"the same file with the total it began with recorded", ".photo.jpg.t-rec.palomir.part", 2min, true, true},
      {"the same file, quiet just as long as a running upload may be", ".photo.jpg.t-q.palomir.part", kPartialQuietTime, true, true},
      {"the same file, written moments ago: an upload may still run", ".photo.jpg.t-live.palomir.part", 10s, true, false},
      {"this upload's own partial file, whatever its age", ".photo.jpg.t-new.palomir.part", 30 * 24h, true, false},
      {"another file, a phone may still resume it", ".clip.mp4.t-1.palomir.part", 6 * 24h, true, false},
      {"another file, untouched for longer than a resume is waited for", ".clip.mp4.t-2.palomir.part", 8 * 24h, true, true},
      {"a save's partial of another file, stopped days ago", ".report.pdf.palomir.part", 2 * 24h, true, false},
      {"a save's partial left for longer than a week", ".old.pdf.palomir.part", 30 * 24h, true, true},
      {"a file whose name ends like a partial's but has no leading dot", "notes.t-3.palomir.part", 30 * 24h, false, false},
      {"a name whose id piece holds a character no transfer id has", ".a.t+4.palomir.part", 30 * 24h, false, false},
      {"the finished file of the same name", "photo.jpg", 30 * 24h, false, false},
  };
  test::TempDir dir;
  const Clock::time_point now = Clock::now();
  for (const Case& c : cases) {
    dir.write(c.name, "bytes");
    written_ago(dir / c.name, now, c.age);
    if (c.with_record) dir.write(partial_upload_record_name(c.name), "5");
  }
  // A folder named like a partial.
  fs::create_directory(dir / ".dir.t-5.palomir.part");
  written_ago(dir / ".dir.t-5.palomir.part", now, 30 * 24h);

  PartialWriters writers;
  const std::vector<std::string> removed = remove_abandoned_partials(hold(dir.path()), writers, "photo.jpg", "t-new", now);

  const std::vector<std::string> left = names_in(dir.path());
  const auto is_left = [&](const std::string& name) { return std::find(left.begin(), left.end(), name) != left.end(); };
  for (const Case& c : cases) {
    EXPECT_EQ(!is_left(c.name), c.removed) << c.what << ": " << c.name;
    EXPECT_EQ(std::count(removed.begin(), removed.end(), c.name), c.removed ? 1 : 0) << c.what;
    if (c.with_record)
      EXPECT_EQ(is_left(partial_upload_record_name(c.name)), !c.removed)
          << c.what << ": the record should " << (c.removed ? "go with" : "stay beside") << " its partial";
  }
  EXPECT_TRUE(is_left(".dir.t-5.palomir.part")) << "a folder named like a partial was removed";
}

// A partial whose name was cut to fit a folder entry is still known as the same
// file's. However quiet, it stays while a writer holds it: a resume that took it
// over and waits for its body has written nothing yet, and its bytes would be
// lost; once that writer lets go, the next upload's sweep removes it.
TEST(AbandonedPartials, AHeldPartialStaysUntilItsWriterLetsGoAndACutNameIsTheSameFile) {
  test::TempDir dir;
  std::string long_name;
  for (int i = 0; i < 83; ++i) long_name += "长";
  long_name += ".bin";
  const std::string old_partial = partial_upload_name(long_name, "old-transfer-id");
  ASSERT_EQ(old_partial.find(long_name), std::string::npos) << "the name should have been cut";
  const Clock::time_point now = Clock::now();
  dir.write(old_partial, "726 MB, say");
  written_ago(dir / old_partial, now, 5min);

  PartialWriters writers;
  const FolderHandle folder = hold(dir.path());
  {
    auto resume = writers.take_over(folder, old_partial, []() -> Status { return {}; });
    ASSERT_TRUE(resume) << resume.error();
    EXPECT_EQ(remove_abandoned_partials(folder, writers, long_name, "new-transfer-id", now),
              std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir / old_partial)) << "the partial was removed under the resume that holds it";
    const Status writes = resume.value().while_current([]() -> Status { return {}; });
    EXPECT_TRUE(writes) << "the resume lost the partial to the sweep: " << (writes ? "" : writes.error());
  }
  EXPECT_EQ(remove_abandoned_partials(folder, writers, long_name, "new-transfer-id", now),
            std::vector<std::string>{old_partial});
  EXPECT_FALSE(fs::exists(dir / old_partial));
}

}  // namespace
}  // namespace palomir
