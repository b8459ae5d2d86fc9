/*
 * Feeds pieces of various sizes to a writer and reads the file before and after flush, which shows
 * what was held in memory and what had reached the descriptor. A second test uses devices that
 * refuse writes to check when an error first appears and that later calls repeat it. The writer
 * takes ownership of the descriptor it is given.
 */
#include "files/batched_file_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

TEST(BatchedFileWriter, WritesWholeBatchesAndTheRestOnFlush) {
  struct Case {
    const char* what;
    std::size_t batch;
    std::vector<std::size_t> pieces;
    // Batch 64 with pieces 7, 13, 64, 1, 100, 63, 17: the third piece brings 84 bytes, so 64 go
    // out and 20 stay. The held bytes then pass 64 at 121, 120 and 73, which makes 256 on disk and
    // leaves 9 for flush.
    std::size_t on_disk_before_flush;
  };
  const std::vector<Case> cases = {
      {"pieces smaller than a batch stay held", 100, {10, 20, 30}, 0},
      {"pieces that fill a batch exactly", 100, {40, 60, 50}, 100},
      {"a piece that tops a batch up and holds a batch more goes out whole after it", 100, {30, 250}, 280},
      {"a large piece with nothing held goes out whole", 100, {350, 5}, 350},
      {"a piece that tops a batch up keeps its short rest held", 100, {30, 120}, 100},
      {"uneven pieces over many batches", 64, {7, 13, 64, 1, 100, 63, 17}, 256},
      {"empty pieces change nothing", 100, {0, 0}, 0},
  };
  const std::string content = test::pattern(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto path = dir / "out.bin";
    BatchedFileWriter writer(unique_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)), c.batch);
    std::size_t given = 0;
    for (std::size_t n : c.pieces) {
      // Each piece starts where the last one ended, so the file must equal a prefix of content.
      ASSERT_EQ(writer.write(std::string_view(content).substr(given, n)), 0);
      given += n;
    }
    EXPECT_EQ(test::read_file(path), content.substr(0, c.on_disk_before_flush));
    ASSERT_EQ(writer.flush(), 0);
    EXPECT_EQ(test::read_file(path), content.substr(0, given));
    // A second flush must not write the held bytes again.
    ASSERT_EQ(writer.flush(), 0);
    EXPECT_EQ(std::filesystem::file_size(path), given);
  }
}

TEST(BatchedFileWriter, AFailedWriteIsReportedAndStaysReported) {
  struct Case {
    const char* what;
    const char* device;
    int flags;
    int error;
  };
  const std::vector<Case> cases = {
      {"a full disk", "/dev/full", O_WRONLY, ENOSPC},
      {"a descriptor not open for writing", "/dev/null", O_RDONLY, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchedFileWriter writer(unique_fd(::open(c.device, c.flags)), 8);
    EXPECT_EQ(writer.write("abc"), 0);  // held: nothing written yet
    // Three held bytes and eight new ones pass the batch of 8, which forces the first real write.
    EXPECT_EQ(writer.write("defghijk"), c.error);
    EXPECT_EQ(writer.write("l"), c.error);
    EXPECT_EQ(writer.flush(), c.error);
  }
}

}  // namespace
}  // namespace palomir
