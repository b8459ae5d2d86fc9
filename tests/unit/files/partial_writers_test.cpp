#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "files/folder_handle.hpp"
#include "files/partial_writers.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace palomir {
namespace {

using namespace std::chrono_literals;

FolderHandle hold(const fs::path& folder) {
  auto opened = FolderHandle::open(folder, "open: ");
  EXPECT_TRUE(opened) << opened.error();
  return std::move(opened).take();
}

Status step() { return {}; }

PartialWriters::Lease take(PartialWriters& writers, const FolderHandle& folder, const char* name) {
  auto lease = writers.take_over(folder, name, step);
  EXPECT_TRUE(lease) << lease.error();
  return std::move(lease).take();
}

// A later writer of the same partial file stops the earlier one, unless its
// check refuses the take-over; writers of other files go on.
TEST(PartialWriters, ALaterWriterOfTheSameFileStopsTheEarlierOne) {
  test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  struct Case {
    const char* what;
    const char* later_folder;
    const char* later_name;
    const char* refusal;  // what the later one's check answers; empty: it passes
    bool earlier_stopped;
  };
  const Case cases[] = {
      {"same folder, same name", "a", ".f.t.palomir.part", "", true},
      {"same folder reached by another path", "b/../a", ".f.t.palomir.part", "", true},
      {"same file, the later one's check fails", "a", ".f.t.palomir.part", "moved", false},
      {"same folder, another transfer", "a", ".f.u.palomir.part", "", false},
      {"another folder, same name", "b", ".f.t.palomir.part", "", false},
  };
  for (const Case& c : cases) {
    PartialWriters writers;
    const FolderHandle a = hold(dir / "a");
    const FolderHandle later_folder = hold(dir / c.later_folder);
    PartialWriters::Lease earlier = take(writers, a, ".f.t.palomir.part");
    auto later = writers.take_over(later_folder, c.later_name, [&]() -> Status {
      if (*c.refusal) return Error{c.refusal};
      return {};
    });
    EXPECT_EQ(later ? "" : later.error(), c.refusal) << c.what;
    const Status earlier_step = earlier.while_current(step);
    EXPECT_EQ(earlier_step ? "" : earlier_step.error(), c.earlier_stopped ? kPartialTakenOver : "") << c.what;
    if (later) {
      EXPECT_TRUE(later.value().while_current(step)) << c.what;
    }
  }
}

// A save claims its partial file only while no other writer of it lives: a
// claim or a lease of the same file, by any spelling of its path, refuses it;
// once that writer is gone the file is free again.
TEST(PartialWriters, AClaimIsRefusedWhileAnotherWriterLives) {
  test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  struct Case {
    const char* what;
    bool earlier_is_claim;  // else a take-over
    const char* later_path;
    bool earlier_ends_first;
    bool granted;
  };
  const Case cases[] = {
      {"a claim of the same path", true, "a/p", false, false},
      {"a claim of the same file by another spelling", true, "b/../a/p", false, false},
      {"a lease of the same file", false, "a/p", false, false},
      {"another file", true, "b/p", false, true},
      {"the same file once the earlier claim ended", true, "a/p", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartialWriters writers;
    std::optional<PartialWriters::Lease> earlier;
    if (c.earlier_is_claim) {
      earlier = writers.claim(dir / "a" / "p");
      ASSERT_TRUE(earlier);
    } else {
      earlier.emplace(take(writers, hold(dir / "a"), "p"));
    }
    if (c.earlier_ends_first) earlier.reset();
    const auto later = writers.claim(dir / c.later_path);
    EXPECT_EQ(later.has_value(), c.granted);
    if (earlier) {
      EXPECT_TRUE(earlier->while_current(step)) << "a refused claim stopped the earlier writer";
    }
  }
}

// A write under way when a newer writer arrives ends before the newer one
// begins, and the earlier writer writes nothing after it.
TEST(PartialWriters, TakingOverWaitsForAStepUnderWay) {
  test::TempDir dir;
  PartialWriters writers;
  const FolderHandle folder = hold(dir.path());
  PartialWriters::Lease earlier = take(writers, folder, "p");
  std::promise<void> step_started, release_step;
  std::atomic<bool> step_ended{false};
  std::thread writing([&] {
    EXPECT_TRUE(earlier.while_current([&]() -> Status {
      step_started.set_value();
      release_step.get_future().wait();
      step_ended = true;
      return {};
    }));
  });
  step_started.get_future().wait();
  auto taking = std::async(std::launch::async, [&] { return take(writers, folder, "p"); });
  EXPECT_EQ(taking.wait_for(200ms), std::future_status::timeout) << "took over during the earlier step";
  release_step.set_value();
  PartialWriters::Lease later = taking.get();
  EXPECT_TRUE(step_ended);
  writing.join();
  EXPECT_FALSE(earlier.while_current(step));
  EXPECT_TRUE(later.while_current(step));
}

}  // namespace
}  // namespace palomir
