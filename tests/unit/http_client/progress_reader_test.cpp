/*
 * Reads a file from its middle through a ProgressReader and checks the bytes returned, the effect
 * of a cancel and the records that reach the fake host's channel.
 */
#include "http_client/progress_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "support/fake_host.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using test::pattern;

Json progress(std::uint64_t saved, std::uint64_t total, int percent) {
  return Json{{"savedBytes", saved}, {"totalBytes", total}, {"percent", percent}};
}

// Only a cancel made after the reader exists stops it; an earlier advance of the generation is
// part of the state it starts from.
TEST(ProgressReader, CancelBeforeTheFirstReadSendsNothing) {
  test::TempDir dir;
  const auto path = dir.write("f.bin", pattern(1000));
  test::FakeHost host;
  struct Case {
    const char* what;
    bool cancel_before_reader;
    bool cancel_after_reader;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cancel after the reader was made", false, true, kTransferCancelled},
      {"cancel before the reader was made", true, false, ""},
      {"no cancel", false, false, ""},
  };
  // The host is shared by the cases, so each takes a new channel id, from 11 on, and sees only its
  // own records.
  std::uint64_t channel_id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The descriptor is moved to byte 400 to agree with the start position given to the reader.
    unique_fd fd(::open(path.c_str(), O_RDONLY));
    ::lseek(fd.get(), 400, SEEK_SET);
    Generation cancel;
    if (c.cancel_before_reader) cancel.advance();
    ProgressReader reader(std::move(fd), 400, 1000, ProgressChannel(&host, ++channel_id), cancel);
    if (c.cancel_after_reader) cancel.advance();
    char buf[4096];
    const auto first = reader.read(buf, sizeof buf);
    if (!c.error.empty()) {
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error(), c.error);
      EXPECT_EQ(reader.position(), 400u);
      EXPECT_TRUE(host.channel(channel_id).empty());
      continue;
    }
    ASSERT_TRUE(first);
    // The buffer holds more than the 1000 - 400 bytes left, so one read takes them all. It sends
    // no record; the two expected below belong to the two empty reads.
    EXPECT_EQ(first.value(), 600u);
    EXPECT_EQ(reader.read(buf, sizeof buf).value(), 0u);
    EXPECT_EQ(reader.read(buf, sizeof buf).value(), 0u);
    // Every read at the end of data sends the end record again.
    EXPECT_EQ(host.channel(channel_id),
              (std::vector<Json>{progress(1000, 1000, 100), progress(1000, 1000, 100)}));
  }
}

}  // namespace
}  // namespace palomir
