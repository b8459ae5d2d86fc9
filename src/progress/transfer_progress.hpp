// Progress records of running transfers and the throttle that keeps them to a
// few per second: one record before the first byte, then one whenever at least
// 200 ms have passed since the last, and one at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/json.hpp"
#include "progress/progress_channel.hpp"

namespace palomir {

// What a transfer that a cancel stopped answers, on the LAN and over HTTP.
inline constexpr const char* kTransferCancelled = "传输操作已取消。";

struct TransferProgress {
  std::uint64_t saved_bytes = 0;
  std::uint64_t total_bytes = 0;  // 0 when unknown
  std::uint8_t percent = 0;
};

// saved × 100 / total (the product saturating at 2^64 − 1), capped at 100;
// 0 when the total is 0.
std::uint8_t transfer_percent(std::uint64_t saved, std::uint64_t total);

TransferProgress make_progress(std::uint64_t saved, std::uint64_t total);

// {"savedBytes":…,"totalBytes":…,"percent":…}
Json to_json(const TransferProgress& progress);

// Sends one record on the channel when there is one; a failed send is ignored.
void send_progress(const std::optional<ProgressChannel>& channel, std::uint64_t saved,
                   std::uint64_t total);

// Fewer records than this interval apart would only flood the page.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

// Decides when the next throttled record is due. The first interval counts from
// construction (the moment the transfer started).
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressThrottle(Clock::time_point start = Clock::now()) : last_(start) {}

  // True when at least kProgressInterval has passed since the last record; the
  // interval then starts again at `now`.
  bool due(Clock::time_point now = Clock::now());

 private:
  Clock::time_point last_;
};

}  // namespace palomir
