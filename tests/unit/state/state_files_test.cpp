/*
 * Exercises loading and saving of the desktop state, the per-account state, the session token and
 * the installation id through real files, then the functions that choose the configuration folder
 * and turn account ids into folder names. Loading gives defaults for a missing or unreadable file
 * instead of failing, while saving returns a status whose text names the failed step. Tests based
 * on the fixture write raw file content with home.write, call the loaders and savers, and then
 * inspect the bytes on disk. The token depends on a key file in the same folder, so the token
 * tests also change or swap that key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "state/config_dir.hpp"
#include "state/state_files.hpp"
#include "state/token_protection.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// A configuration folder of its own for each test.
class StateFiles : public ::testing::Test, protected test::ConfigHome {
 protected:
  // The same file that home.write reaches as Palomir/desktop_state.json; the tests write by one
  // name and read back by the other.
  fs::path state_file() const { return dir() / "desktop_state.json"; }
};

// Used with regex_match, which must match the whole string, so the id has exactly 16 lower-case
// hex digits and nothing after them.
const std::regex kDeviceId("desktop:[0-9a-f]{16}");

TEST_F(StateFiles, MissingFileGivesFreshDefaultsAndWritesNothing) {
  const DesktopState a = load_desktop_state();
  // The second load yields a different id because a default id is generated on each load and not
  // stored while the file is missing.
  const DesktopState b = load_desktop_state();
  EXPECT_TRUE(std::regex_match(a.deviceId, kDeviceId)) << a.deviceId;
  EXPECT_NE(a.deviceId, b.deviceId);
  EXPECT_EQ(a.deviceName, "办公室电脑");
  EXPECT_TRUE(a.authToken.empty() && a.connectedPhones.empty() && a.logs.empty());
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(StateFiles, InvalidFilesReadAsDefaultsAndStayUnchanged) {
  const std::string valid =
      R"({"deviceId":"d","deviceName":"n","authToken":"","authUserId":"","authAccount":"","authDisplayName":"","connectedPhones":[],"logs":[]})";
  // The ways to fail, in order: empty, cut short, fields missing, a character after the end, a
  // byte order mark in front, a name holding the byte 0xff, which is not valid UTF-8, and a
  // repeated key.
  const std::vector<std::string> bad = {
      "", "{", R"({"deviceId":"d"})", valid + "x", "\xEF\xBB\xBF" + valid,
      std::string(valid).replace(valid.find("\"n\""), 3, "\"\xff\""),
      R"({"deviceId":"d","deviceId":"e","deviceName":"n","authToken":"","authUserId":"","authAccount":"","authDisplayName":"","connectedPhones":[],"logs":[]})"};
  for (const std::string& text : bad) {
    home.write("Palomir/desktop_state.json", text);
    const DesktopState s = load_desktop_state();
    // The file says n, so the default name proves that nothing was salvaged from a file that
    // failed to read.
    EXPECT_EQ(s.deviceName, "办公室电脑") << text;
    EXPECT_NE(s.deviceId, "d");
    // Loading must not write the defaults over a damaged file, since that would destroy what could
    // still be recovered by hand.
    EXPECT_EQ(read_file(state_file()), text);
  }
  home.write("Palomir/desktop_state.json", "\n " + valid + " \r\n");
  EXPECT_EQ(load_desktop_state().deviceId, "d");
}

TEST_F(StateFiles, BlankDeviceIdIsReplacedAndStored) {
  // U+3000 is the ideographic space, so the blank test has to understand Unicode white space and
  // not only ASCII.
  for (const std::string blank : {"", "  ", "\u3000"}) {
    DesktopState in = default_desktop_state();
    in.deviceId = blank;
    in.deviceName = "书房";
    in.authUserId = "u1";
    ASSERT_TRUE(save_desktop_state_file(in));
    const DesktopState out = load_desktop_state();
    EXPECT_TRUE(std::regex_match(out.deviceId, kDeviceId));
    EXPECT_EQ(out.deviceName, "书房");
    // Ids are random, so two loads can agree only if the first one wrote its new id to the file.
    EXPECT_EQ(load_desktop_state().deviceId, out.deviceId) << "the new id was stored";
  }
  DesktopState spaced = default_desktop_state();
  // Trimming is used only to decide whether an id is blank. One with other characters keeps its
  // surrounding spaces.
  spaced.deviceId = " id ";
  ASSERT_TRUE(save_desktop_state_file(spaced));
  EXPECT_EQ(load_desktop_state().deviceId, " id ");
}

TEST_F(StateFiles, SavedFilesArePrettyPrivateAndEndWithoutNewline) {
  DesktopAccountState a{"desktop:1", {{"p", "手机", "刚刚", true}}, {}};
  // The folder name is derived from the account id: the space is dropped and the hyphen kept,
  // which gives 1380000-1111. Loading with the already reduced id below reaches the same file.
  ASSERT_TRUE(save_desktop_account_state_file("138 0000-1111", a));
  const fs::path file = dir() / "accounts" / "1380000-1111" / "desktop_state.json";
  EXPECT_EQ(read_file(file),
            "{\n  \"deviceId\": \"desktop:1\",\n  \"connectedPhones\": [\n    {\n      \"id\": \"p\",\n"
            "      \"name\": \"手机\",\n      \"lastSeen\": \"刚刚\",\n      \"online\": true\n    }\n  ],\n"
            "  \"logs\": []\n}");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions, which must be read and write
  // for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_desktop_account_state("1380000-1111"), a);
  EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file) << "no temporary left behind";
}

TEST_F(StateFiles, AccountStateDefaultsAndFolders) {
  const DesktopAccountState fresh = load_desktop_account_state("nobody");
  EXPECT_TRUE(std::regex_match(fresh.deviceId, kDeviceId));
  EXPECT_FALSE(fs::exists(dir()));

  // An empty account id, guest and an id made solely of Chinese characters all end in the guest
  // folder, so the two loads below see this one save. Unlike the desktop state, an account state
  // with a blank id gets no new one.
  ASSERT_TRUE(save_desktop_account_state_file("", DesktopAccountState{"", {}, {}}));
  EXPECT_EQ(load_desktop_account_state("guest").deviceId, "") << "a blank id is returned as stored";
  EXPECT_EQ(load_desktop_account_state("中文").deviceId, "");
  EXPECT_TRUE(fs::exists(dir() / "accounts" / "guest" / "desktop_state.json"));
}

TEST_F(StateFiles, TokenIsSealedInTheFileAndReadsBack) {
  DesktopState s = default_desktop_state();
  s.authToken = "secret-session-token";
  ASSERT_TRUE(save_desktop_state_file(s));
  const std::string text = read_file(state_file());
  // The token must be absent as plain text and the marker present. The load after it then proves
  // that the stored form can be opened again with the key.
  EXPECT_EQ(text.find("secret-session-token"), std::string::npos);
  EXPECT_NE(text.find(kProtectedTokenMarker), std::string::npos);
  EXPECT_EQ(load_desktop_state().authToken, "secret-session-token");

  // Another user's key (a new key file) cannot open it: the token reads as
  // empty and the other fields stand.
  fs::remove(dir() / kTokenKeyFileName);
  TempDir other;
  {
    // Inside this block the configuration folder is the other one, so the save creates a second
    // key there. The block has to end before the load below, which must read the first folder
    // again.
    ScopedEnv x("XDG_CONFIG_HOME", other.path().c_str());
    ASSERT_TRUE(save_desktop_state_file(s));
  }
  // copy_file fails when its target exists, so the folder's own key had to be removed first. The
  // state file stays sealed under the old key and now meets a different one.
  fs::copy_file(other / "Palomir" / kTokenKeyFileName, dir() / kTokenKeyFileName);
  const DesktopState foreign = load_desktop_state();
  EXPECT_EQ(foreign.authToken, "");
  EXPECT_EQ(foreign.deviceId, s.deviceId);
}

TEST_F(StateFiles, PlainTokenFromAnOlderFileIsSealedAtTheNextSave) {
  home.write("Palomir/desktop_state.json",
             R"({"deviceId":"d","deviceName":"n","authToken":"plain","authUserId":"u","authAccount":"a","authDisplayName":"x","connectedPhones":[],"logs":[]})");
  DesktopState s = load_desktop_state();
  // A stored token without the marker is taken as it stands, so older files keep working until
  // they are next saved.
  EXPECT_EQ(s.authToken, "plain");
  ASSERT_TRUE(save_desktop_state_file(s));
  // The search includes the quotes so that it matches a whole JSON string, not a stray run of
  // letters inside the sealed text.
  EXPECT_EQ(read_file(state_file()).find("\"plain\""), std::string::npos);
  EXPECT_EQ(load_desktop_state().authToken, "plain");

  // An empty token is written as an empty string and not sealed, so the file shows plainly that no
  // one is signed in.
  s.authToken.clear();
  ASSERT_TRUE(save_desktop_state_file(s));
  EXPECT_NE(read_file(state_file()).find("\"authToken\": \"\""), std::string::npos);
}

TEST_F(StateFiles, TokenKeyThatOthersCanReadIsRefused) {
  DesktopState s = default_desktop_state();
  s.authToken = "t";
  ASSERT_TRUE(save_desktop_state_file(s));
  // Group read permission alone is enough for the key to be refused. A load then gives an empty
  // token, but a save fails outright instead of storing the token under that key or in plain form.
  fs::permissions(dir() / kTokenKeyFileName, fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(load_desktop_state().authToken, "");
  const Status saved = save_desktop_state_file(s);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("状态保存失败：")) << saved.error();
}

TEST_F(StateFiles, SaveFailuresNameTheirStep) {
  // A regular file holds the folder's name, so creating the folder is the step that fails. Both
  // the state save and the installation id must report it with the same prefix.
  home.write("Palomir", "a file where the folder should be");
  const Status a = save_desktop_state_file(default_desktop_state());
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().starts_with("配置目录创建失败：")) << a.error();
  EXPECT_TRUE(a.error().ends_with(")"));
  auto id = get_desktop_installation_id();
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().starts_with("配置目录创建失败："));
}

TEST_F(StateFiles, InstallationId) {
  // The returned id is trimmed, but the file is left as it was: a usable id causes no rewrite.
  home.write("Palomir/installation_id", " \n install:abc \n");
  EXPECT_EQ(get_desktop_installation_id().value(), "install:abc");
  EXPECT_EQ(read_file(dir() / "installation_id"), " \n install:abc \n");

  // White space alone counts as no id. A new one is stored without a newline, and the last call
  // shows that it is reused from then on.
  home.write("Palomir/installation_id", " \u3000\n");
  const std::string made = get_desktop_installation_id().value();
  EXPECT_TRUE(std::regex_match(made, std::regex("install:[0-9a-f]{16}"))) << made;
  EXPECT_EQ(read_file(dir() / "installation_id"), made);
  EXPECT_EQ(get_desktop_installation_id().value(), made);
}

TEST(ConfigDir, FirstSetVariableWins) {
  struct Case {
    const char* appdata;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // The variables are tried in the order of the columns, and an empty value counts as unset. HOME
  // alone gets .config added, and a relative value stays relative.
  const std::vector<Case> cases = {
      {"/a", "/x", "/h", "/a/Palomir"},
      {"", "/x", "/h", "/x/Palomir"},
      {nullptr, "", "/h", "/h/.config/Palomir"},
      {nullptr, nullptr, "rel", "rel/.config/Palomir"},
  };
  for (const Case& c : cases) {
    ScopedEnv a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(config_dir().string(), c.expected);
  }
  // With no variable set, the folder falls back to the current directory.
  ScopedEnv a("APPDATA", nullptr), x("XDG_CONFIG_HOME", nullptr), h("HOME", nullptr);
  EXPECT_EQ(config_dir(), fs::current_path() / "Palomir");
}

TEST(ConfigDir, AccountIdsBecomeOnePlainComponent) {
  // Dots, slashes, backslashes, colons and spaces are dropped, so an id cannot name a parent
  // folder, and the result is cut at 80 characters. The last row fixes the order: 90 bytes to drop
  // come before 70 letters, so cutting to 80 first would leave nothing, while filtering first
  // keeps all 70.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"138 0013 8000", "13800138000"},
      {"138-0013 8000", "138-00138000"},
      {"中文账号", "guest"},
      {"", "guest"},
      {"guest", "guest"},
      {"a.b", "ab"},
      {"../..\\C:/evil", "Cevil"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(30 * 3, '\xe4') + std::string(70, 'y'), std::string(70, 'y')},
  };
  for (const auto& [id, folder] : cases) EXPECT_EQ(sanitize_account_id(id), folder) << id;
  // With a limit of 0 the filter returns an empty string, so the guest fallback belongs to
  // sanitize_account_id and not to the filter.
  EXPECT_EQ(filter_id_chars("abc", 0), "");
}

}  // namespace
}  // namespace palomir
