#include <gtest/gtest.h>

#include <limits>

#include "progress/transfer_progress.hpp"
#include "support/fake_host.hpp"

namespace palomir {
namespace {

using namespace std::chrono_literals;

TEST(TransferProgress, PercentRule) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t saved, total;
    int percent;
  };
  const Case cases[] = {
      {0, 0, 0},          {123, 0, 0},  // unknown total
      {400, 1000, 40},    {999, 1000, 99},  // remainder dropped
      {1000, 1000, 100},  {5000, 1000, 100},  // capped
      {kMax / 100 + 1, kMax, 1},  // product saturates instead of wrapping to a tiny value
      {kMax, kMax, 1},    {kMax, 1, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(transfer_percent(c.saved, c.total), c.percent) << c.saved << "/" << c.total;
}

TEST(TransferProgress, RecordIsCompactJsonInKeyOrder) {
  EXPECT_EQ(dump_compact(to_json(make_progress(1048576, 4194304))),
            R"({"savedBytes":1048576,"totalBytes":4194304,"percent":25})");
}

TEST(TransferProgress, SendIgnoresMissingChannelAndFailedSend) {
  test::FakeHost host;
  send_progress(std::nullopt, 1, 2);
  send_progress(ProgressChannel(&host, 3), 400, 1000);
  host.deliver = false;
  send_progress(ProgressChannel(&host, 3), 500, 1000);  // lost, no failure
  const auto records = host.channel(3);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], to_json(make_progress(400, 1000)));
}

TEST(TransferProgress, ThrottleLetsARecordThroughEvery200ms) {
  const auto t0 = ProgressThrottle::Clock::time_point{};
  ProgressThrottle throttle(t0);
  struct Step {
    std::chrono::nanoseconds at;
    bool due;
  };
  // Chunks every 50 ms: a record about every fourth chunk; the interval restarts
  // at each record, not on a fixed grid.
  const Step steps[] = {
      {50ms, false},  {100ms, false}, {150ms, false}, {199999999ns, false}, {200ms, true},
      {250ms, false}, {399ms, false}, {400ms, true},  {1s + 400ms, true},   {1s + 401ms, false},
  };
  for (const Step& s : steps) EXPECT_EQ(throttle.due(t0 + s.at), s.due) << s.at.count();
}

}  // namespace
}  // namespace palomir
