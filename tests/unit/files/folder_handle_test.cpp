#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "files/folder_handle.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;

// root/ with files, folders and links that stay inside or lead out; outside/
// beside it; root-alias, a link to root, as a folder may be stored.
struct Tree {
  test::TempDir tmp;
  fs::path root = fs::canonical(tmp.path()) / "root";
  Tree() {
    tmp.write("root/a.txt", "a");
    tmp.write("root/docs/b.md", "b");
    tmp.write("root/docs/deep/c.json", "c");
    tmp.write("root/back\\slash/d.txt", "d");  // a backslash is a character of a name here
    tmp.write("outside/secret.txt", "secret");
    fs::create_symlink("docs/b.md", root / "link_in");
    fs::create_symlink("docs", root / "dirlink");
    fs::create_symlink("..", root / "docs/up");
    fs::create_symlink("../../a.txt", root / "docs/deep/up_a");
    fs::create_symlink(root / "docs/b.md", root / "abs_in");
    fs::create_symlink(tmp / "root-alias/docs/b.md", root / "abs_in_alias");
    fs::create_symlink(root / "back\\slash/d.txt", root / "abs_backslash");
    fs::create_symlink(root, tmp / "root-alias");
    fs::create_symlink("../outside/secret.txt", root / "link_out");
    fs::create_symlink(tmp / "outside/secret.txt", root / "abs_out");
    fs::create_symlink("../outside", root / "dirlink_out");
    fs::create_symlink("../root/a.txt", root / "out_and_back");
    fs::create_symlink("/proc/self/root/etc/hostname", root / "magic");
    fs::create_symlink("loop2", root / "loop1");
    fs::create_symlink("loop1", root / "loop2");
    fs::create_symlink("nowhere", root / "dangling");
  }
};

std::pair<dev_t, ino_t> identity(int fd) {
  struct stat st;
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

std::pair<dev_t, ino_t> identity(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_dev, st.st_ino};
}

enum class Outcome { kFound, kRefused, kWrong };
struct Outcomes {
  int found = 0, refused = 0, wrong = 0;
  int exchange_failed = 0;  // the errno of an exchange that failed
};

// Runs `attempt` `runs` times on each of four threads while `a` and `b`
// exchange names, and counts what the attempts saw.
Outcomes while_exchanged(const fs::path& a, const fs::path& b, int runs, const std::function<Outcome()>& attempt) {
  std::atomic<int> counts[3] = {0, 0, 0};
  test::NameExchanger exchanger(a, b);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < runs; ++i) ++counts[static_cast<int>(attempt())];
    });
  for (std::thread& w : workers) w.join();
  exchanger.stop();
  return {counts[0], counts[1], counts[2], exchanger.failed()};
}

// Both ways of resolving (openat2, and the walk used where the kernel lacks
// it) follow the same rule: what a link names is taken while it stays inside.
TEST(OpenBeneath, KernelAndWalkFollowTheSameRule) {
  Tree t;
  const unique_fd root(::open(t.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  const struct {
    std::vector<std::string> components;
    std::string expected;  // the file found, relative to root ("." the root), or "!" and the errno
  } cases[] = {
      {{}, "."},
      {{"a.txt"}, "a.txt"},
      {{"docs", "b.md"}, "docs/b.md"},
      {{"docs", "..", "a.txt"}, "a.txt"},
      {{"link_in"}, "docs/b.md"},
      {{"dirlink", "b.md"}, "docs/b.md"},
      {{"docs", "up", "a.txt"}, "a.txt"},
      {{"docs", "deep", "up_a"}, "a.txt"},
      {{"abs_in"}, "docs/b.md"},        // an absolute link that names a place inside
      // The same through another path to the folder: it is known by its canonical path alone.
      {{"abs_in_alias"}, "!" + std::to_string(EXDEV)},
      {{"abs_backslash"}, "back\\slash/d.txt"},  // in a link, "\" is part of a name
      {{"link_out"}, "!" + std::to_string(EXDEV)},
      {{"abs_out"}, "!" + std::to_string(EXDEV)},
      {{"dirlink_out", "secret.txt"}, "!" + std::to_string(EXDEV)},
      {{"out_and_back"}, "!" + std::to_string(EXDEV)},  // it leaves on the way, even if it comes back
      {{".."}, "!" + std::to_string(EXDEV)},
      {{"magic"}, "!" + std::to_string(EXDEV)},
      {{"loop1"}, "!" + std::to_string(ELOOP)},
      {{"dangling"}, "!" + std::to_string(ENOENT)},
      {{"nothing"}, "!" + std::to_string(ENOENT)},
      {{"a.txt", "x"}, "!" + std::to_string(ENOTDIR)},
  };
  for (const bool kernel : {true, false}) {
    for (const auto& c : cases) {
      const std::string what = (kernel ? "openat2 " : "walk ") + (c.components.empty() ? "." : c.components[0]);
      unique_fd found;
      const int err = open_beneath(root.get(), c.components, t.root, found, kernel);
      if (c.expected.starts_with("!")) {
        EXPECT_EQ(std::to_string(err), c.expected.substr(1)) << what;
        continue;
      }
      ASSERT_EQ(err, 0) << what << ": " << std::strerror(err);
      EXPECT_EQ(identity(found.get()), identity(t.root / c.expected)) << what;
    }
  }
}

// While a folder and a link to an outside folder exchange names, a resolution
// through the name finds the inside file or refuses, never the outside one,
// both ways and four at a time.
TEST(OpenBeneath, HoldsWhileALinkIsExchangedWithTheFolder) {
  Tree t;
  t.tmp.write("root/flip/a.txt", "in");
  t.tmp.write("outside/a.txt", "out");
  fs::create_symlink(t.tmp / "outside", t.root / "flip-link");
  const auto inside = identity(t.root / "flip/a.txt");
  const unique_fd root(::open(t.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const bool kernel : {true, false}) {
    const Outcomes seen = while_exchanged(t.root / "flip", t.root / "flip-link", 5000, [&] {
      unique_fd fd;
      const int err = open_beneath(root.get(), {"flip", "a.txt"}, t.root, fd, kernel);
      if (err == EXDEV) return Outcome::kRefused;
      return err == 0 && identity(fd.get()) == inside ? Outcome::kFound : Outcome::kWrong;
    });
    EXPECT_EQ(seen.exchange_failed, 0);
    EXPECT_EQ(seen.wrong, 0) << (kernel ? "openat2" : "walk") << ": " << seen.found << " found, " << seen.refused
                             << " refused";
  }
}

// The shared folder is opened by its stored path, which had no link when it
// was shared: a link found anywhere on it now is refused, both ways.
TEST(OpenFolderWithoutLinks, KernelAndWalkRefuseALinkAnywhereOnThePath) {
  Tree t;
  const struct {
    fs::path path;
    std::string expected;  // the folder opened, relative to root, or "!" and the errno
  } cases[] = {
      {t.root, "."},
      {t.root / "docs/deep", "docs/deep"},
      {t.root / "docs/../docs", "docs"},
      {t.root.string() + "/", "."},
      {t.tmp / "root-alias", "!" + std::to_string(ELOOP)},          // the folder itself a link
      {t.tmp / "root-alias/docs", "!" + std::to_string(ELOOP)},     // a link above it
      {t.root / "dirlink_out", "!" + std::to_string(ELOOP)},        // a relative link
      {t.root / "docs/up/docs", "!" + std::to_string(ELOOP)},       // a link that comes back inside
      {t.root / "a.txt", "!" + std::to_string(ENOTDIR)},
      {t.root / "nothing", "!" + std::to_string(ENOENT)},
      {"", "!" + std::to_string(ENOENT)},
  };
  for (const bool kernel : {true, false}) {
    for (const auto& c : cases) {
      const std::string what = (kernel ? "openat2 " : "walk ") + c.path.string();
      unique_fd found;
      const int err = open_folder_without_links(c.path, found, kernel);
      if (c.expected.starts_with("!")) {
        EXPECT_EQ(std::to_string(err), c.expected.substr(1)) << what;
        continue;
      }
      ASSERT_EQ(err, 0) << what << ": " << std::strerror(err);
      EXPECT_EQ(identity(found.get()), identity(t.root / c.expected)) << what;
    }
  }
  EXPECT_EQ(FolderHandle::open(t.tmp / "root-alias", "打不开：").error(),
            "打不开：Too many levels of symbolic links (os error 40)");
}

// The shared folder exchanged with a link to "/" over and over while it is
// opened and a file found in it: the link is never followed.
TEST(FolderHandle, OpenHoldsWhileTheFolderIsExchangedWithALink) {
  Tree t;
  fs::create_symlink("/", t.tmp / "to-top");
  const Outcomes seen = while_exchanged(t.root, t.tmp / "to-top", 2000, [&] {
    auto root = FolderHandle::open(t.root, "");
    if (!root) return Outcome::kRefused;
    // /etc/hostname is there in every system this runs on; a.txt only inside.
    const bool inside = !root.value().find("etc/hostname", {"", ""}) && root.value().find("a.txt", {"", ""});
    return inside ? Outcome::kFound : Outcome::kWrong;
  });
  EXPECT_EQ(seen.exchange_failed, 0);
  EXPECT_EQ(seen.wrong, 0) << seen.found << " opened, " << seen.refused << " refused";
}

TEST(FolderHandle, FindAnswersTheCallersTexts) {
  Tree t;
  const BeneathTexts texts{"够不着：", "出界。"};
  auto root = FolderHandle::open(t.root, "打不开：");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root.value().root_path(), t.root);
  const struct {
    std::string relative;
    std::string expected;  // the path found relative to root, or "!" and the answer
  } cases[] = {
      {"", "."},
      {"docs\\deep/c.json", "docs/deep/c.json"},
      {"missing/../a.txt", "a.txt"},  // ".." is taken on the text
      {"link_in", "docs/b.md"},       // answered as the file the link names
      {(t.root / "a.txt").string(), "a.txt"},
      {"link_out", "!出界。"},
      {"nothing", "!够不着：" + test::kNoSuchFile},
      // Leaving on the text is refused without looking: a target there or none
      // answers alike, so nothing outside can be probed.
      {"../outside/secret.txt", "!出界。"},
      {"../outside/missing.txt", "!出界。"},
      {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd", "!出界。"},
      {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\etc\\no-such", "!出界。"},
      {(t.tmp / "outside/secret.txt").string(), "!出界。"},
      {(t.tmp / "outside/missing.txt").string(), "!出界。"},
      {(t.tmp / "root-alias/a.txt").string(), "!出界。"},  // through a link that names the folder
  };
  for (const auto& c : cases) {
    auto found = root.value().find(c.relative, texts);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(found) << c.relative;
      EXPECT_EQ(found.error(), c.expected.substr(1)) << c.relative;
      continue;
    }
    ASSERT_TRUE(found) << c.relative << ": " << found.error();
    EXPECT_EQ(found.value().path, c.expected == "." ? t.root : t.root / c.expected) << c.relative;
    EXPECT_EQ(found.value().metadata.st_ino, identity(t.root / c.expected).second) << c.relative;
  }
  fs::remove_all(t.root);
  EXPECT_EQ(FolderHandle::open(t.root, "打不开：").error(), "打不开：" + test::kNoSuchFile);
}

TEST(FolderHandle, MakesFoldersOnlyBeneath) {
  Tree t;
  const BeneathTexts texts{"建不了：", "出界。"};
  const FolderHandle root = FolderHandle::open(t.root, "").value();
  auto made = root.make_folders("new/er\\est", texts);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made.value().path(), t.root / "new/er/est");
  EXPECT_TRUE(fs::is_directory(t.root / "new/er/est"));
  EXPECT_TRUE(root.make_folders("dirlink/made", texts));  // through a link that stays inside
  EXPECT_TRUE(fs::is_directory(t.root / "docs/made"));
  EXPECT_TRUE(root.make_folders("docs", texts));

  EXPECT_EQ(root.make_folders("dirlink_out/made", texts).error(), "出界。");
  EXPECT_EQ(root.make_folders("../outside", texts).error(), "出界。");
  EXPECT_EQ(root.make_folders("../made", texts).error(), "出界。");  // on its text
  EXPECT_EQ(root.make_folders("a.txt/made", texts).error(), "建不了：Not a directory (os error 20)");
  EXPECT_EQ(test::folder_names(t.tmp / "outside"), std::vector<std::string>{"secret.txt"});
  EXPECT_FALSE(fs::exists(t.tmp / "made"));
}

TEST(FolderHandle, NamesInTheHeldFolderStayThere) {
  Tree t;
  const FolderHandle root = FolderHandle::open(t.root, "").value();
  const FolderHandle docs = root.hold(root.find("dirlink", {"", ""}).take());
  EXPECT_EQ(docs.path(), t.root / "docs");
  unique_fd fd;
  EXPECT_EQ(docs.open_entry("../a.txt", O_RDONLY, 0, fd), EINVAL);
  EXPECT_EQ(docs.open_entry("up", O_RDONLY, 0, fd), ELOOP);  // a link is never followed
  ASSERT_EQ(docs.open_entry("new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644, fd), 0);
  EXPECT_TRUE(docs.entry("new.txt"));
  EXPECT_EQ(docs.remove_entry("new.txt"), 0);
  EXPECT_EQ(docs.remove_entry("new.txt"), 0);  // already gone counts as removed

  // The folder moved: names still land in it, and records say where it lies now.
  fs::rename(t.root / "docs", t.root / "moved");
  fs::create_symlink(t.tmp / "outside", t.root / "docs");
  ASSERT_EQ(docs.open_entry("late.txt", O_WRONLY | O_CREAT | O_EXCL, 0644, fd), 0);
  EXPECT_TRUE(fs::exists(t.root / "moved/late.txt"));
  EXPECT_EQ(docs.path_of("late.txt"), t.root / "moved/late.txt");
  EXPECT_EQ(test::folder_names(t.tmp / "outside"), std::vector<std::string>{"secret.txt"});
}

TEST(FolderHandle, LocatesPathsInTheAuthorisedFolders) {
  test::AuthorisedFolder f;
  f.tmp.write("root/sub/x", "");
  const fs::path root = fs::canonical(f.root);
  using Rest = std::vector<std::string>;
  const struct {
    fs::path path;
    std::optional<Rest> rest;
  } cases[] = {
      {root, Rest{}},
      {root / "sub", Rest{"sub"}},
      {root / "sub/../new/deeper", Rest{"new", "deeper"}},
      {root / "back\\slash/x", Rest{"back\\slash", "x"}},  // a local path separates with "/" alone
      {root.string() + "-other/x", std::nullopt},
      {f.tmp / "elsewhere", std::nullopt},
      {"relative/path", std::nullopt},
  };
  for (const auto& c : cases) {
    auto located = locate_in_authorized_folders(f.folders, c.path, "");
    ASSERT_TRUE(located) << located.error();
    ASSERT_EQ(located.value().has_value(), c.rest.has_value()) << c.path;
    if (c.rest) {
      EXPECT_EQ(located.value()->rest, *c.rest) << c.path;
      EXPECT_EQ(located.value()->root.root_path(), root);
    }
  }

  // The folder swapped for a link: a path under it is neither located nor
  // taken as given (which would follow the link); other paths are unaffected.
  fs::rename(root, f.tmp / "moved-away");
  fs::create_symlink(f.tmp / "elsewhere", root);
  EXPECT_EQ(locate_in_authorized_folders(f.folders, root / "sub", "不行：").error(),
            "不行：Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(locate_in_authorized_folders(f.folders, root, "不行：").error(),
            "不行：Too many levels of symbolic links (os error 40)");
  auto other = locate_in_authorized_folders(f.folders, f.tmp / "elsewhere", "不行：");
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other.value());
}

TEST(JoinRelative, ResolvesDotsOnTheText) {
  const struct {
    const char *base, *relative, *expected;
  } cases[] = {
      {"/r", "", "/r"},
      {"/r", "a/b", "/r/a/b"},
      {"/r", "a\\b\\..\\c", "/r/a/c"},
      {"/r", "../../..", "/"},
      {"/r", "/etc/passwd", "/etc/passwd"},
      {"/r", "\\etc", "/etc"},
      {"/r", "a/./b/", "/r/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_relative(c.base, c.relative), fs::path(c.expected)) << c.relative;
}

}  // namespace
}  // namespace palomir
