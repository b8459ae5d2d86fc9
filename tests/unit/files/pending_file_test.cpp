#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "files/pending_file.hpp"
#include "support/failing_calls.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using test::folder_names;
using test::read_file;
using test::TempDir;

unique_fd held(const TempDir& dir) { return unique_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// While it is written the file has no name, so a write cut short leaves nothing anyone could
// take for the whole file; it takes the first free name when finished, or none when discarded
// or when its close reports a lost write. Where the file system has no unnamed files, it is
// named at once and goes again the same ways.
TEST(PendingFile, IsNamedOnlyOnceWhole) {
  using Names = std::vector<std::string>;
  const std::string lost_write = "Input/output error (os error 5)";
  const struct {
    const char* what;
    bool unnamed_files;  // the file system has them
    bool finish;
    bool close_fails;
    Names while_written;  // the folder's names while the file is written
    std::string result;   // finish(): the name, or the error text
    Names names;          // the folder's names at the end
  } cases[] = {
      {"finished beside a file of its name", true, true, false, {"a.txt"}, "a (1).txt", {"a (1).txt", "a.txt"}},
      {"discarded", true, false, false, {"a.txt"}, "", {"a.txt"}},
      {"a close that reports a lost write", true, true, true, {"a.txt"}, lost_write, {"a.txt"}},
      {"no unnamed files: finished", false, true, false, {"a (1).txt", "a.txt"}, "a (1).txt", {"a (1).txt", "a.txt"}},
      {"no unnamed files: discarded", false, false, false, {"a (1).txt", "a.txt"}, "", {"a.txt"}},
      {"no unnamed files: a close that reports a lost write", false, true, true, {"a (1).txt", "a.txt"}, lost_write,
       {"a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("a.txt", "taken");
    const unique_fd folder = held(dir);
    std::optional<test::NoUnnamedFiles> without;
    if (!c.unnamed_files) without.emplace(EOPNOTSUPP);
    auto created = PendingFile::create(folder.get(), "a.txt");
    ASSERT_TRUE(created) << created.error();
    ASSERT_EQ(::write(created.value().fd(), "new", 3), 3);
    EXPECT_EQ(folder_names(dir.path()), c.while_written);
    if (c.finish) {
      std::optional<test::FailingClose> failing;
      if (c.close_fails) failing.emplace(created.value().fd(), EIO);
      auto name = created.value().finish();
      EXPECT_EQ(name ? name.value() : name.error(), c.result);
      if (failing) {
        EXPECT_TRUE(failing->happened()) << "the file was never closed";
      }
      if (name) {
        EXPECT_EQ(read_file(dir / name.value()), "new");
      }
    } else {
      created.value().discard();
    }
    EXPECT_EQ(folder_names(dir.path()), c.names);
    EXPECT_EQ(read_file(dir / "a.txt"), "taken");
  }
}

}  // namespace
}  // namespace palomir
