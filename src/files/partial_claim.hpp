// One transfer at a time into a partial file. A second save to a target while
// one runs would remove the first one's partial under it, or rename the second
// one's unfinished bytes onto the target when the first completes; so the
// second is refused before it touches anything. Claims are kept per process:
// one instance of the program runs per user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace palomir {

class PartialClaim {
 public:
  // Claims the partial file at `partial`; nothing when a claim of this process
  // holds it already. Its folder is named by device and inode, so two
  // spellings of one path are one claim; a folder that cannot be read is
  // named by its path.
  static std::optional<PartialClaim> take(const std::filesystem::path& partial);

  PartialClaim(PartialClaim&& other) noexcept;
  PartialClaim& operator=(PartialClaim&&) = delete;
  PartialClaim(const PartialClaim&) = delete;
  ~PartialClaim();

 private:
  explicit PartialClaim(std::string key) : key_(std::move(key)) {}

  std::string key_;  // empty once moved from
};

}  // namespace palomir
