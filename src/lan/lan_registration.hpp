// What the LAN registration table keeps per transfer token, and its purge.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/generation.hpp"
#include "base/seeded_hash.hpp"
#include "progress/progress_channel.hpp"

namespace palomir {

enum class LanDirection { Download, Upload, Probe };

// A registration lives this long unless a request spends it first.
inline constexpr std::chrono::seconds kLanRegistrationLifetime{600};

struct LanRegistrationEntry {
  LanDirection direction = LanDirection::Probe;
  std::string root_id;
  std::string relative_path;               // empty: the folder itself
  std::optional<std::string> file_name;    // already made safe
  std::optional<std::string> transfer_id;  // already made safe
  std::optional<std::uint64_t> total_size;
  // Only downloads send on it; absent only for registrations made without a page.
  std::optional<ProgressChannel> progress;
  // Taken at registration: a cancel after it stops the download.
  CancelCheck cancel;
  std::chrono::system_clock::time_point expires_at;
};

// Hashing is keyed at random per process, so tokens chosen by a peer cannot
// force collisions.
using LanRegistrationTable = std::unordered_map<std::string, LanRegistrationEntry, SeededHash>;

// Drops every entry whose deadline is at or before `now`. Called with the
// table's lock held, before every insert and every lookup.
void purge_expired_registrations(LanRegistrationTable& table,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace palomir
