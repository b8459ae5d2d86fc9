#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "files/pending_file.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using test::folder_names;
using test::read_file;
using test::TempDir;

unique_fd held(const TempDir& dir) { return unique_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// While it is written the file has no name, so a write cut short leaves nothing anyone could
// take for the whole file; it takes the first free name when finished, or none when discarded.
TEST(PendingFile, IsNamedOnlyOnceWhole) {
  const struct {
    const char* what;
    bool finish;
    std::vector<std::string> names;  // the folder's names at the end
  } cases[] = {
      {"finished beside a file of its name", true, {"a (1).txt", "a.txt"}},
      {"discarded", false, {"a.txt"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("a.txt", "taken");
    const unique_fd folder = held(dir);
    auto created = PendingFile::create(folder.get(), "a.txt");
    ASSERT_TRUE(created) << created.error();
    ASSERT_EQ(::write(created.value().fd(), "new", 3), 3);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.txt"}) << c.what << ": nameless while written";
    if (c.finish) {
      auto name = created.value().finish();
      ASSERT_TRUE(name) << name.error();
      EXPECT_EQ(name.value(), "a (1).txt");
      EXPECT_EQ(read_file(dir / "a (1).txt"), "new");
    } else {
      created.value().discard();
    }
    EXPECT_EQ(folder_names(dir.path()), c.names) << c.what;
    EXPECT_EQ(read_file(dir / "a.txt"), "taken") << c.what;
  }
}

}  // namespace
}  // namespace palomir
