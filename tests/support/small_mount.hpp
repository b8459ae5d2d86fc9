// A small tmpfs mounted over a folder for one test, to make the file system
// fail at a chosen moment: full (`size=`), or out of file entries
// (`nr_inodes=`). Mounting needs privilege: a test that mounts runs where it
// may (support/mount_namespace.hpp), and is skipped with the reason where
// mounting fails all the same.
#pragma once

#include <filesystem>
#include <string>

namespace palomir::test {

class SmallMount {
 public:
  // Mounts a tmpfs with `options` (e.g. "size=64k") over the folder `at`, made if missing.
  SmallMount(const std::filesystem::path& at, const std::string& options);
  ~SmallMount();
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;

  bool mounted() const { return failure_.empty(); }
  // Why it could not be mounted.
  const std::string& failure() const { return failure_; }

  // Fills the file system's space with one file, "fill" in it, until a write fails.
  void fill() const;

 private:
  std::filesystem::path at_;
  std::string failure_;
};

}  // namespace palomir::test
