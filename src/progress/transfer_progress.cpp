/*
 * Turns saved and total byte counts into a percentage and a JSON message for an optional channel,
 * with a throttle to space such messages out.
 */
#include "progress/transfer_progress.hpp"

#include <limits>

namespace palomir {

std::uint8_t transfer_percent(std::uint64_t saved, std::uint64_t total) {
  if (total == 0) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Multiplying before dividing keeps the fraction: 50 of 200 scales to 5000 and gives 25. A
  // product that would overflow is held at the maximum instead of wrapping.
  const std::uint64_t scaled = saved > kMax / 100 ? kMax : saved * 100;
  const std::uint64_t percent = scaled / total;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

TransferProgress make_progress(std::uint64_t saved, std::uint64_t total) {
  return {saved, total, transfer_percent(saved, total)};
}

Json to_json(const TransferProgress& progress) {
  Json j = Json::object();
  j["savedBytes"] = progress.saved_bytes;
  j["totalBytes"] = progress.total_bytes;
  j["percent"] = progress.percent;
  return j;
}

void send_progress(const std::optional<ProgressChannel>& channel, std::uint64_t saved,
                   std::uint64_t total) {
  if (!channel) return;
  (void)channel->send(to_json(make_progress(saved, total)));
}

// last_ moves only when the answer is true, so refused calls do not postpone the next message.
bool ProgressThrottle::due(Clock::time_point now) {
  if (now - last_ < kProgressInterval) return false;
  last_ = now;
  return true;
}

}  // namespace palomir
