#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "files/abandoned_partials.hpp"
#include "files/folder_handle.hpp"
#include "files/partial_record.hpp"
#include "files/partial_sweeper.hpp"
#include "files/partial_writers.hpp"
#include "files/resumable_target.hpp"
#include "support/file_tree.hpp"
#include "support/sweep_gate.hpp"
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

bool entry_exists(const fs::path& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

std::string record_of(const std::string& partial) { return partial_upload_record_name(partial); }

// What stands beside an entry of the folder.
enum class Beside {
  kNothing,
  kUploadRecord,  // the record an upload writes now
  kSaveRecord,    // the record a save writes now
  kOldRecord,     // a size alone, as records were written before they named their maker
  kOtherSizeUploadRecord,  // an upload's, of another size than the registered uploads'
};

void write_record(const fs::path& path, Beside beside) {
  switch (beside) {
    case Beside::kNothing: break;
    case Beside::kUploadRecord: ASSERT_EQ(write_partial_record(AT_FDCWD, path, 5, PartialKind::kUpload), 0); break;
    case Beside::kOtherSizeUploadRecord:
      ASSERT_EQ(write_partial_record(AT_FDCWD, path, 7, PartialKind::kUpload), 0);
      break;
    case Beside::kSaveRecord: ASSERT_EQ(write_partial_record(AT_FDCWD, path, 5, PartialKind::kSave), 0); break;
    case Beside::kOldRecord: std::ofstream(path) << "5\n"; break;
  }
}

// Uploads of photo.jpg, IMG_0001.JPG, photo and archive.tar (5 bytes each, under
// the transfer id t-new) are registered into a folder that holds partial files
// of uploads and saves, records and other entries. Only what no transfer will
// continue goes.
TEST(AbandonedPartials, TheSweepRemovesOnlyWhatNoTransferWillContinue) {
  struct Case {
    const char* what;
    const char* name;
    Clock::duration age;
    Beside beside;
    bool removed;
  };
  const Case cases[] = {
      {"the same file (name and size) under an earlier transfer id: its sender started over",
       ".photo.jpg.t-old.palomir.part", 2min, Beside::kUploadRecord, true},
      {"the same file, quiet just as long as a running upload may be", ".photo.jpg.t-q.palomir.part",
       kPartialQuietTime, Beside::kUploadRecord, true},
      {"the same file, written moments ago: its upload may still run", ".photo.jpg.t-live.palomir.part", 10s,
       Beside::kUploadRecord, false},
      {"this upload's own partial, whatever its age", ".photo.jpg.t-new.palomir.part", 6 * 24h,
       Beside::kUploadRecord, false},
      {"a paused phone's IMG_0001.JPG (another size), quiet a minute while another phone sends its own",
       ".IMG_0001.JPG.t-phone1.palomir.part", 61s, Beside::kOtherSizeUploadRecord, false},
      {"the same phone asleep for a night", ".IMG_0002.JPG.t-phone1.palomir.part", 10h, Beside::kUploadRecord, false},
      {"an upload asked for within the week", ".clip.mp4.t-1.palomir.part", 6 * 24h, Beside::kUploadRecord, false},
      {"an upload untouched for longer than a sender comes back", ".clip.mp4.t-2.palomir.part", 8 * 24h,
       Beside::kUploadRecord, true},
      {"a save stopped a month ago (a guess at dots reads file photo, transfer id jpg)", ".photo2.jpg.palomir.part",
       30 * 24h, Beside::kSaveRecord, false},
      {"a stopped save of a name without an extension", ".notes.palomir.part", 30 * 24h, Beside::kSaveRecord, false},
      {"a partial whose record predates makers' names: a save's or an upload's", ".old.bin.t-9.palomir.part",
       30 * 24h, Beside::kOldRecord, false},
      {"a partial without any record", ".bare.bin.t-3.palomir.part", 30 * 24h, Beside::kNothing, false},
      {"a file whose name begins with an uploaded file's name (.photo.jpg.bak for photo.jpg), of its size",
       ".photo.jpg.bak.t-1.palomir.part", 2min, Beside::kUploadRecord, false},
      {"a stopped save of archive.tar.gz of the size of an upload of archive.tar", ".archive.tar.gz.palomir.part",
       2min, Beside::kSaveRecord, false},
      {"a stopped save of photo.jpg of the size of an upload of photo", ".photo.jpg.palomir.part", 2min,
       Beside::kSaveRecord, false},
      {"a file whose name ends like a partial's but has no leading dot", "notes.t-3.palomir.part", 30 * 24h,
       Beside::kUploadRecord, false},
  };
  struct Lone {
    const char* what;
    const char* name;
    std::string content;
    Clock::duration age;
    bool removed;
  };
  const Lone lone_records[] = {
      {"an upload's record left without its partial, 8 days", ".gone.bin.t-4.palomir.size", "5\nupload\n", 8 * 24h, true},
      {"a save's record left without its partial", ".gone.pdf.palomir.size", "5\nsave\n", 2h, true},
      {"a record written moments ago: its partial comes next", ".new.bin.t-5.palomir.size", "5\nupload\n", 10s, false},
      {"a file named like a record that holds no size", ".mine.palomir.size", "hello\n", 30 * 24h, false},
  };
  test::TempDir dir;
  const Clock::time_point now = Clock::now();
  for (const Case& c : cases) {
    dir.write(c.name, "bytes");
    write_record(dir / record_of(c.name), c.beside);
    written_ago(dir / c.name, now, c.age);
  }
  for (const Lone& l : lone_records) {
    dir.write(l.name, l.content);
    written_ago(dir / l.name, now, l.age);
  }
  fs::create_directory(dir / ".dir.t-5.palomir.part");
  written_ago(dir / ".dir.t-5.palomir.part", now, 30 * 24h);
  fs::create_symlink(dir / ".clip.mp4.t-1.palomir.part", dir / ".link.t-6.palomir.part");
  write_record(dir / ".link.t-6.palomir.size", Beside::kUploadRecord);
  written_ago(dir / ".link.t-6.palomir.part", now, 30 * 24h);

  PartialWriters writers;
  std::vector<RegisteredUpload> registered;
  for (const char* name : {"photo.jpg", "IMG_0001.JPG", "photo", "archive.tar"}) registered.push_back({name, "t-new", 5});
  const std::vector<std::string> removed = remove_abandoned_partials(hold(dir.path()), writers, registered, now);

  for (const Case& c : cases) {
    EXPECT_EQ(!entry_exists(dir / c.name), c.removed) << c.what << ": " << c.name;
    EXPECT_EQ(std::count(removed.begin(), removed.end(), c.name), c.removed ? 1 : 0) << c.what;
    if (c.beside != Beside::kNothing) {
      EXPECT_EQ(entry_exists(dir / record_of(c.name)), !c.removed)
          << c.what << ": the record should " << (c.removed ? "go with" : "stay beside") << " its partial";
    }
  }
  for (const Lone& l : lone_records) EXPECT_EQ(!entry_exists(dir / l.name), l.removed) << l.what << ": " << l.name;
  EXPECT_TRUE(fs::is_directory(dir / ".dir.t-5.palomir.part")) << "a folder named like a partial was removed";
  EXPECT_TRUE(fs::is_symlink(dir / ".link.t-6.palomir.part")) << "a link named like a partial was removed";
}

// A partial that a writer holds stays, however quiet: a resume that took it
// over and waits for its body has written nothing yet. Once that writer lets
// go, the next sweep removes it.
TEST(AbandonedPartials, AHeldPartialStaysUntilItsWriterLetsGo) {
  test::TempDir dir;
  const std::string partial = partial_upload_name(test::repeat("长", 83) + ".bin", "old-transfer-id");
  const Clock::time_point now = Clock::now();
  test::write_upload_partial(dir, partial, "726 MB, say", 1000);
  written_ago(dir / partial, now, 8 * 24h);

  PartialWriters writers;
  const FolderHandle folder = hold(dir.path());
  {
    auto resume = writers.take_over(folder, partial, []() -> Status { return {}; });
    ASSERT_TRUE(resume) << resume.error();
    EXPECT_EQ(remove_abandoned_partials(folder, writers, {}, now), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir / partial)) << "the partial was removed under the resume that holds it";
  }
  EXPECT_EQ(remove_abandoned_partials(folder, writers, {}, now), std::vector<std::string>{partial});
  EXPECT_FALSE(fs::exists(dir / partial));
}

// The sweep has found an abandoned partial and, before it takes the file's
// lock, a resume takes the file over (its registration found the bytes and its
// body is on its way). The sweep must then see the partial held: removed, the
// resume's bytes would be lost and its writes refused.
TEST(AbandonedPartials, AResumeThatTakesOverInTheSweepsGapKeepsThePartial) {
  test::TempDir dir;
  const std::string partial = ".video.mp4.t-7.palomir.part";
  const Clock::time_point now = Clock::now();
  test::write_upload_partial(dir, partial, "2 MiB, say", 1000);
  written_ago(dir / partial, now, 8 * 24h);
  PartialWriters writers;
  const FolderHandle folder = hold(dir.path());

  test::SweepGate::arm();
  auto sweep = std::async(std::launch::async, [&] { return remove_abandoned_partials(folder, writers, {}, now); });
  ASSERT_TRUE(test::SweepGate::wait_reached(10s)) << "the sweep never reached its lock";
  auto resume = writers.take_over(folder, partial, []() -> Status { return {}; });
  test::SweepGate::release();
  const std::vector<std::string> removed = sweep.get();
  ASSERT_TRUE(resume) << resume.error();
  EXPECT_EQ(removed, std::vector<std::string>{}) << "the sweep removed a partial that a resume had taken over";
  EXPECT_TRUE(fs::exists(dir / partial)) << "the resumed partial is gone";
  const Status writes = resume.value().while_current([]() -> Status { return {}; });
  EXPECT_TRUE(writes) << "the resume lost the partial to the sweep: " << (writes ? "" : writes.error());
}

// A folder asked for once is remembered, also by a later run that reads the
// list: a stopped upload's partial goes at the next round although no upload
// comes into its folder again. A folder left without partials is forgotten.
TEST(PartialSweeper, ARoundSweepsRememberedFoldersWithoutAnotherUpload) {
  test::AuthorisedFolder shared;
  const fs::path list = shared.tmp / "config" / std::string(kSweptFoldersFile);
  const std::string partial = ".clip.mp4.t-1.palomir.part";
  test::write_upload_partial(shared.tmp, "root/camera/" + partial, "cut at 2 MiB, say", 1000);
  fs::create_directories(shared.root / "emptied");
  const auto writers = std::make_shared<PartialWriters>();
  {
    // The upload stops: its registration asked for a sweep, which keeps the fresh partial.
    PartialSweeper first_run(shared.folders, writers);
    first_run.remember_folders_in(list);
    first_run.request(hold(shared.root / "camera"), RegisteredUpload{"clip.mp4", "t-1", 1000});
    first_run.request(hold(shared.root / "emptied"));
    ASSERT_TRUE(first_run.wait_idle(10s)) << "the first run's sweeps did not end";
  }
  ASSERT_TRUE(fs::exists(shared.root / "camera" / partial)) << "a fresh partial was swept";
  written_ago(shared.root / "camera" / partial, Clock::now(), kAbandonedPartialAge + 1h);

  // A later run: nothing is uploaded into the folder again.
  PartialSweeper later_run(shared.folders, writers);
  later_run.remember_folders_in(list);
  later_run.run_round_now();
  ASSERT_TRUE(later_run.wait_idle(10s)) << "the round did not end";
  EXPECT_FALSE(fs::exists(shared.root / "camera" / partial))
      << "a stopped upload's partial stayed in a folder that received no later upload";
  EXPECT_FALSE(fs::exists(shared.root / "camera" / record_of(partial))) << "its record stayed";
  const std::string remembered = test::read_file(list);
  EXPECT_EQ(remembered.find("emptied"), std::string::npos) << "a folder without partials is still remembered: "
                                                           << remembered;
}

// A sweep under way when the sweeper is ended (the program quits) stops before
// its next entry instead of working through the folder.
TEST(PartialSweeper, EndingTheSweeperStopsASweepUnderWay) {
  test::AuthorisedFolder shared;
  constexpr int kPartials = 50;
  for (int i = 0; i < kPartials; ++i) {
    const std::string name = ".f" + std::to_string(i) + ".bin.t.palomir.part";
    test::write_upload_partial(shared.tmp, "root/" + name, "x", 1);
    written_ago(shared.root / name, Clock::now(), kAbandonedPartialAge + 1h);
  }
  auto sweeper = std::make_unique<PartialSweeper>(shared.folders, std::make_shared<PartialWriters>());
  test::SweepGate::arm();
  sweeper->request(hold(shared.root));
  ASSERT_TRUE(test::SweepGate::wait_reached(10s)) << "the sweep never began";
  auto ending = std::async(std::launch::async, [&] { sweeper.reset(); });
  // The sweeper is ending (it waits for its thread) when the held step goes on.
  EXPECT_EQ(ending.wait_for(200ms), std::future_status::timeout) << "the sweeper ended without its thread";
  test::SweepGate::release();
  ASSERT_EQ(ending.wait_for(10s), std::future_status::ready) << "the sweeper did not end";
  int left = 0;
  for (const auto& e : fs::directory_iterator(shared.root)) left += e.path().extension() == ".part";
  EXPECT_EQ(left, kPartials - 1) << "the sweep went on past the entry under way when it was stopped";
}

}  // namespace
}  // namespace palomir
