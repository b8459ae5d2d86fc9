/*
 * Checks the list of folders an account has authorized: adding, renaming, removing, looking up,
 * and the JSON file that holds the list. An account has to be switched to before its folders can
 * be found; the switch loads that account's file, and later changes write it back. The tests
 * compare both the returned values and the bytes on disk, because a damaged file, a broken lock or
 * a racing switch can make the two differ.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "state/authorized_roots.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// Gives an empty string when n is zero or less.
std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// ConfigHome is a base class, so its constructor has run before state is created. GoogleTest
// builds a new fixture for each test, so no list carries over from one to the next.
class AuthorizedRoots : public ::testing::Test, protected test::ConfigHome {
 protected:
  TempDir shared;
  AuthorizedFolders state = AuthorizedFolders::create();

  fs::path roots_file(const std::string& account) const {
    return dir() / "accounts" / account / "authorized_roots.json";
  }
  // The folder is created first because canonical() fails on a missing path. The canonical form is
  // returned since ids are compared with it, and a temporary directory reached through a symlink
  // would otherwise not match.
  fs::path folder(const std::string& name) const {
    fs::create_directories(shared / name);
    return fs::canonical(shared / name);
  }
};

TEST_F(AuthorizedRoots, LookupsFailUntilAnAccountIsLoaded) {
  EXPECT_TRUE(list_authorized_roots(state).value().empty());
  EXPECT_EQ(authorized_root_path(state, "/").error(), "目录未授权。");
}

TEST_F(AuthorizedRoots, AddingTheSameFolderAnyWayChangesNothing) {
  ASSERT_TRUE(switch_authorized_roots_account(state, "alice"));
  const fs::path photos = folder("照片");
  fs::create_directory_symlink(photos, shared / "link");
  const auto first = add_authorized_root(state, photos.string());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value().id, photos.string());
  EXPECT_EQ(first.value().name, "照片");
  // A trailing slash, a dot, a symlink and a detour through the parent all resolve to the same
  // folder, so each returns the first entry and the list stays at one.
  for (const fs::path& other : {fs::path(photos.string() + "/"), photos / "." , shared / "link",
                                shared / "照片" / ".." / "照片"}) {
    const auto again = add_authorized_root(state, other.string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), first.value());
  }
  EXPECT_EQ(list_authorized_roots(state).value().size(), 1u);

  ASSERT_TRUE(rename_authorized_root(state, photos.string(), "  相册  "));
  // Adding again reports the folder's own name, yet the stored entry keeps the trimmed name given
  // by the rename.
  EXPECT_EQ(add_authorized_root(state, photos.string()).value().name, "照片") << "the folder's own name";
  EXPECT_EQ(list_authorized_roots(state).value()[0].name, "相册");
  EXPECT_EQ(authorized_root_path(state, photos.string()).value(), photos);
}

TEST_F(AuthorizedRoots, RefusalsAndTheirTexts) {
  ASSERT_TRUE(switch_authorized_roots_account(state, "alice"));
  const fs::path file = shared.write("a.txt", "x");
  EXPECT_EQ(add_authorized_root(state, file.string()).error(), "请选择文件夹，而不是文件。");
  // Only the beginning is compared; the rest of the message is left open.
  EXPECT_TRUE(add_authorized_root(state, (shared / "missing").string()).error().starts_with("目录不可访问："));
  const std::string id = add_authorized_root(state, folder("d").string()).value().id;

  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // The limit counts characters, not bytes: 32 copies of 汉 take 96 bytes in UTF-8 and pass, while
  // 33 are refused. An ideographic space counts as blank, just like a tab.
  const std::vector<Case> cases = {
      {"   ", "目录名称不能为空。"},
      {"\u3000\t", "目录名称不能为空。"},
      {repeat("汉", 32), ""},
      {repeat("汉", 33), "目录名称请控制在 32 个字符以内。"},
      {std::string(32, 'a'), ""},
  };
  for (const Case& c : cases) {
    const auto r = rename_authorized_root(state, id, c.name);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
  }
  // Ids are matched as exact text, so an added slash is not resolved away as it is when adding a
  // folder.
  EXPECT_EQ(rename_authorized_root(state, id + "/", "x").error(), "该授权目录不存在。");
  // The root directory has no last path component to serve as a name, so a fixed one is used.
  EXPECT_EQ(add_authorized_root(state, "/").value().name, "授权目录");
}

TEST_F(AuthorizedRoots, FileFormatAndRemoval) {
  ASSERT_TRUE(switch_authorized_roots_account(state, "bob"));
  // Removing an unknown id succeeds and still saves, which creates the file with an empty list.
  // Other tests use this to force a write.
  EXPECT_TRUE(remove_authorized_root(state, "unknown"));
  EXPECT_EQ(read_file(roots_file("bob")), "[]");

  const fs::path a = folder("a\"b");
  ASSERT_TRUE(add_authorized_root(state, a.string()));
  // The quote in the folder's name has to be escaped in the file, so the expected path text comes
  // from the JSON writer.
  const std::string p = Json(a.string()).dump();
  EXPECT_EQ(read_file(roots_file("bob")),
            "[\n  {\n    \"id\": " + p + ",\n    \"name\": \"a\\\"b\",\n    \"path\": " + p + "\n  }\n]");
  ASSERT_TRUE(remove_authorized_root(state, a.string()));
  EXPECT_EQ(read_file(roots_file("bob")), "[]");
  EXPECT_EQ(authorized_root_path(state, a.string()).error(), "目录未授权。");
}

TEST_F(AuthorizedRoots, DamagedListLoadsEmptyAndIsKeptBeforeItIsReplaced) {
  // A byte order mark, a trailing comma and an entry without a name each make the whole list
  // unreadable.
  const std::vector<std::string> damaged = {
      "\xEF\xBB\xBF[]",
      R"([{"id":"/x","name":"x","path":"/x"},])",
      R"([{"id":"/x","path":"/x"}])",
  };
  for (const std::string& text : damaged) {
    // A fresh config home per round keeps the .invalid copy of one round from being found in the
    // next.
    TempDir h;
    ScopedEnv x("XDG_CONFIG_HOME", h.path().c_str());
    const fs::path file = h / "Palomir/accounts/carol/authorized_roots.json";
    h.write("Palomir/accounts/carol/authorized_roots.json", text);
    ASSERT_TRUE(switch_authorized_roots_account(state, "carol").value().empty()) << text;
    EXPECT_EQ(read_file(file), text) << "a load changes nothing";
    ASSERT_TRUE(add_authorized_root(state, folder("new").string()));
    EXPECT_EQ(read_file(fs::path(file.string() + ".invalid")), text);
    // This second save finds a valid file, so no further copy may appear beside the first.
    ASSERT_TRUE(remove_authorized_root(state, "none"));
    EXPECT_FALSE(fs::exists(file.string() + ".invalid.1")) << "a valid file is not copied again";
  }
}

TEST_F(AuthorizedRoots, ExtraKeysLoadAndAreDroppedOnSave) {
  home.write("Palomir/accounts/dan/authorized_roots.json",
             R"( [{"name":"n","id":"/i","extra":{"a":[1]},"path":"/p"}, ["/j","m","/q"]] )");
  const auto loaded = switch_authorized_roots_account(state, "dan");
  ASSERT_EQ(loaded.value().size(), 2u);
  // An entry may also be an array, read in the order id, name, path.
  EXPECT_EQ(loaded.value()[1], (AuthorizedRoot{"/j", "m", "/q"}));
  EXPECT_EQ(authorized_root_path(state, "/i").value(), fs::path("/p"));
  ASSERT_TRUE(remove_authorized_root(state, "/j"));
  EXPECT_EQ(read_file(roots_file("dan")),
            "[\n  {\n    \"id\": \"/i\",\n    \"name\": \"n\",\n    \"path\": \"/p\"\n  }\n]");
}

TEST_F(AuthorizedRoots, GuestAliases) {
  for (const std::string id : {"guest", "", "中文", "..."}) {
    ASSERT_TRUE(switch_authorized_roots_account(state, id));
    // The save makes the account's directory appear on disk, so the count below shows that all
    // four ids share one.
    ASSERT_TRUE(remove_authorized_root(state, "x"));
  }
  EXPECT_TRUE(fs::exists(roots_file("guest")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "accounts"), fs::directory_iterator()), 1);
}

TEST_F(AuthorizedRoots, BrokenAccountLockStillReplacesTheList) {
  home.write("Palomir/accounts/eve/authorized_roots.json", R"([["/e","e","/e"]])");
  // An exception thrown while the lock is held leaves it broken for later callers.
  EXPECT_THROW(state.current_account->with([](std::string&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // The switch reports the error but has already replaced the list, so eve's one folder is
  // visible. Removing it then fails as well.
  EXPECT_EQ(switch_authorized_roots_account(state, "eve").error(), "账号状态被占用。");
  EXPECT_EQ(list_authorized_roots(state).value().size(), 1u);
  EXPECT_EQ(remove_authorized_root(state, "/e").error(), "账号状态被占用。");
}

// Saves racing account switches: every file only ever holds its own account's folders.
TEST_F(AuthorizedRoots, SavesNeverCrossAccounts) {
  const fs::path a = folder("only-a"), b = folder("only-b");
  home.write("Palomir/accounts/a/authorized_roots.json", "[" + dump_compact(to_json(AuthorizedRoot{a.string(), "a", a.string()})) + "]");
  home.write("Palomir/accounts/b/authorized_roots.json", "[" + dump_compact(to_json(AuthorizedRoot{b.string(), "b", b.string()})) + "]");
  // Written by one thread and read by the other, so a plain bool would be a data race.
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (int i = 0; i < 400; ++i) (void)switch_authorized_roots_account(state, i % 2 ? "a" : "b");
    stop = true;
  });
  // The removal forces a save in each round, whichever account is current. One of the renames can
  // fail because its folder belongs to the other account, so the results are ignored.
  while (!stop) {
    (void)remove_authorized_root(state, "nothing");
    (void)rename_authorized_root(state, a.string(), "a");
    (void)rename_authorized_root(state, b.string(), "b");
  }
  switcher.join();
  // A save that paired one account's list with the other's file would leave the wrong folder name
  // here.
  EXPECT_EQ(read_file(roots_file("a")).find("only-b"), std::string::npos);
  EXPECT_EQ(read_file(roots_file("b")).find("only-a"), std::string::npos);
}

}  // namespace
}  // namespace palomir
