/*
 * Builds and inspects folder trees for tests: it authorises folders, writes partial uploads, makes
 * recognisable contents, snapshots a tree and swaps two names on a thread. The helpers keep no
 * shared state; only NameExchanger runs on beside the test, until stop.
 */
#include "support/file_tree.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "files/partial_record.hpp"
#include "files/resumable_target.hpp"

namespace palomir::test {
namespace fs = std::filesystem;

std::string authorise_folder(AuthorizedFolders& folders, const fs::path& folder, const std::string& name) {
  // canonical throws when the folder does not exist, so it has to be created first.
  const std::string id = fs::canonical(folder).string();
  EXPECT_TRUE(folders.authorized_roots->with([&](std::vector<AuthorizedRoot>& roots) {
    roots.push_back({id, name, id});
  }));
  return id;
}

AuthorisedFolder::AuthorisedFolder() {
  fs::create_directories(root);
  id = authorise_folder(folders, root, "root");
}

std::filesystem::path write_upload_partial(TempDir& dir, const std::string& partial, const std::string& bytes,
                                           std::uint64_t total) {
  const std::filesystem::path written = dir.write(partial, bytes);
  std::string record = written.string();
  // Swaps the ending in place, so `partial` has to end with kPartialSuffix; the characters there
  // are replaced without being compared.
  record.replace(record.size() - kPartialSuffix.size(), kPartialSuffix.size(), kPartialRecordSuffix);
  if (write_partial_record(AT_FDCWD, record, total, PartialKind::kUpload) != 0)
    throw std::runtime_error("cannot write the record " + record);
  return written;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // 7 and 26 share no factor, so all 26 letters come up before the run repeats: a, h, o, v, c (4 *
  // 7 = 28, 28 % 26 = 2) and so on.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> tree_snapshot(const fs::path& dir, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (!skip.empty() && it->path() == skip) {
      // Has to come before the loop's ++it, which would otherwise step into the skipped folder.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    out[it->path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

NameExchanger::NameExchanger(fs::path a, fs::path b)
    : thread_([this, a = std::move(a), b = std::move(b)] {
        // A failed exchange does not end the loop; failed_ keeps the errno of the latest failure.
        while (!stop_)
          if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) failed_ = errno;
      }) {}

// May be called again, as the destructor does after an explicit stop: the joinable test skips the
// second join. Which way round the names end up is not fixed.
void NameExchanger::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void set_mtime(const fs::path& path, long seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace palomir::test
