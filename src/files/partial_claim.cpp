/*
 * Keeps one mutex-guarded set of claimed partial files: take inserts a key, and the returned
 * claim's destructor erases it.
 */
#include "files/partial_claim.hpp"

#include <sys/stat.h>

#include <mutex>
#include <set>

namespace palomir {
namespace fs = std::filesystem;

namespace {

std::mutex claims_mutex;
std::set<std::string> claims;

// Only the folder is looked up, so the partial need not exist: device 2049 and inode 77 give
// 2049:77/a.part.
std::string claim_key(const fs::path& partial) {
  const fs::path folder = partial.parent_path();
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return partial.string();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + partial.filename().string();
}

}  // namespace

std::optional<PartialClaim> PartialClaim::take(const fs::path& partial) {
  std::string key = claim_key(partial);
  std::lock_guard lock(claims_mutex);
  if (!claims.insert(key).second) return std::nullopt;
  return PartialClaim(std::move(key));
}

// Clearing the key keeps the moved-from object's destructor from erasing the claim that passed to
// this one.
PartialClaim::PartialClaim(PartialClaim&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }

PartialClaim::~PartialClaim() {
  if (key_.empty()) return;
  std::lock_guard lock(claims_mutex);
  claims.erase(key_);
}

}  // namespace palomir
