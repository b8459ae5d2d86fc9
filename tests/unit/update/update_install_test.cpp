/*
 * Runs the package installation against shell scripts that take the place of sudo, dpkg and
 * apt-get, so nothing is installed and no rights are needed. A test puts the scripts first on
 * PATH, steers them through files in a log folder, calls the installer and then reads from the
 * same folder what each script was given. The first test follows the password, the path and the
 * output through runs that reach sudo; the second covers the packages and paths that must be
 * refused before sudo starts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_dir.hpp"
#include "update/update_install.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Stand-ins for sudo, dpkg and apt-get found first on PATH. They record their
// arguments (NUL-separated), sudo also its standard input and environment,
// into $FAKE_LOG; the files "password", "dpkg_status" and "apt_status" there
// steer them.
constexpr std::string_view kFakeSudo = R"(#!/bin/sh
printf '%s\0' "$@" > "$FAKE_LOG/sudo_argv"
cat > "$FAKE_LOG/sudo_stdin"
printf '%s' "$LC_ALL" > "$FAKE_LOG/sudo_lc_all"
env > "$FAKE_LOG/sudo_env"
if ! cmp -s "$FAKE_LOG/sudo_stdin" "$FAKE_LOG/password"; then
  echo "Sorry, try again." >&2
  echo "sudo: 1 incorrect password attempt" >&2
  exit 1
fi
shift 3
exec "$@"
)";
// With the file "flood" present, 1 MiB goes to standard error before anything reaches standard
// output. A pipe holds far less, so a caller that first read standard output to its end would wait
// forever. On failure the script writes to both streams, which lets a test see the order in which
// they are joined.
constexpr std::string_view kFakeDpkg = R"(#!/bin/sh
printf '%s\0' "$@" > "$FAKE_LOG/dpkg_argv"
if [ -e "$FAKE_LOG/flood" ]; then head -c 1048576 /dev/zero | tr '\0' x >&2; fi
status=$(cat "$FAKE_LOG/dpkg_status")
if [ "$status" = 0 ]; then echo "dpkg: installed"; else echo "dpkg: error" >&2; echo "dpkg: partial"; fi
exit "$status"
)";
constexpr std::string_view kFakeAptGet = R"(#!/bin/sh
printf '%s\0' "$@" > "$FAKE_LOG/apt_argv"
status=$(cat "$FAKE_LOG/apt_status")
if [ "$status" = 0 ]; then echo "apt-get: fixed"; else echo "apt-get: error" >&2; fi
exit "$status"
)";

// Splits at the NUL that ends each argument, so empty arguments survive: "-p", NUL, NUL gives "-p"
// and "". A missing file gives an empty list, meaning that the program was not run.
std::vector<std::string> recorded_argv(const fs::path& file) {
  if (!fs::exists(file)) return {};
  std::vector<std::string> args;
  const std::string all = test::read_file(file);
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The folder member comes first because the initialisers of bin and log use it.
struct FakeSystem {
  TempDir dir;
  fs::path bin = dir / "bin";
  fs::path log = dir / "log";
  std::string path_env;

  FakeSystem() {
    fs::create_directories(bin);
    fs::create_directories(log);
    for (const auto& [name, text] : {std::pair{"sudo", kFakeSudo}, {"dpkg", kFakeDpkg}, {"apt-get", kFakeAptGet}}) {
      dir.write("bin/" + std::string(name), text);
      fs::permissions(bin / name, fs::perms::owner_all);
    }
    // The old PATH stays behind the fake folder, as the scripts themselves need cat, cmp, env and
    // others.
    path_env = bin.string() + ":" + std::getenv("PATH");
  }
};

TEST(UpdateInstall, SudoGetsThePasswordOnStdinAndTheQuotedVerifiedPath) {
  FakeSystem sys;
  const ScopedEnv path("PATH", sys.path_env.c_str());
  const ScopedEnv log("FAKE_LOG", sys.log.c_str());
  // The check for a wrong password must not depend on the user's language.
  const ScopedEnv lang("LC_ALL", "zh_CN.UTF-8");

  struct Case {
    const char* what;
    std::string file_name;   // a package made under this name and recorded as verified
    // Each holds "#", which the random temporary folder names in the
    // environment never do, so finding it there means it leaked.
    std::string password;
    int dpkg_status = 0;
    int apt_status = 0;
    std::string expect;      // "ok:<output>", or the failure text
    bool flood_stderr = false;
  };
  // If a shell expanded this name, touch would create PWNED in the working directory; the last
  // check of the test looks for it there. The quote and the two blanks show whether the path stays
  // one argument.
  const std::string tricky = "it's $(touch PWNED) `touch PWNED` a  b.deb";
  const std::vector<Case> cases = {
      {"quote, command substitution, backtick and blanks", tricky, "pä$$ 'w0rd#", 0, 0, "ok:dpkg: installed\n"},
      {"dpkg fails, apt-get repairs", "p.deb", "secret#1", 1, 0, "ok:dpkg: partial\napt-get: fixed\n"},
      {"both fail: error text then output", "p.deb", "secret#2", 1, 100, "安装失败：dpkg: error\napt-get: error\ndpkg: partial\n"},
      {"empty password is a lone line feed", "p.deb", "", 0, 0, "ok:dpkg: installed\n"},
      {"stderr flood while stdout waits", "p.deb", "secret#3", 1, 1, "安装失败：", true},
      {"wrong password", "p.deb", "secret#typo", 0, 0, "安装失败：密码错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the records and the steering files of the case before, so that a script not run in
    // this case leaves no file behind.
    for (const auto& entry : fs::directory_iterator(sys.log)) fs::remove(entry.path());
    const bool wrong_password = c.expect == "安装失败：密码错误";
    // The fake sudo compares its whole input with this file, line feed included. In the wrong
    // password case the file holds "right" while the call passes another text.
    sys.dir.write("log/password", (wrong_password ? "right" : c.password) + "\n");
    sys.dir.write("log/dpkg_status", std::to_string(c.dpkg_status));
    sys.dir.write("log/apt_status", std::to_string(c.apt_status));
    if (c.flood_stderr) sys.dir.write("log/flood", "");
    const std::string pkg = sys.dir.write("pkgs/" + c.file_name, "deb bytes").string();
    VerifiedPackages verified;
    // The digest is that of the bytes just written, so the installer's own check passes and each
    // case gets as far as sudo.
    verified.remember(pkg, digest_bytes("deb bytes"));

    std::string password = c.password;
    const auto result = install_update_package(verified, pkg, password);
    // The caller's string must come back empty after success and failure alike.
    EXPECT_TRUE(password.empty());
    if (c.expect.starts_with("ok:")) {
      ASSERT_TRUE(result) << result.error();
      // On success only standard output is returned: in the repaired case the text holds "dpkg:
      // partial" but not "dpkg: error".
      EXPECT_EQ(result.value(), c.expect.substr(3));
    } else {
      ASSERT_FALSE(result);
      if (c.flood_stderr) {
        EXPECT_TRUE(result.error().starts_with(c.expect));
        // More than 1048576 bytes means that the whole flood was kept and the failure prefix was
        // added to it.
        EXPECT_GT(result.error().size(), 1048576u);
      } else {
        EXPECT_EQ(result.error(), c.expect);
      }
    }

    // The empty text after -p gives sudo an empty prompt, so no prompt gets into the error output.
    // The fake sudo drops these first three arguments and runs the rest, the shell with its
    // command line.
    const std::vector<std::string> sudo_argv = {"-S", "-p", "", "sh", "-c", install_command_line(pkg)};
    EXPECT_EQ(recorded_argv(sys.log / "sudo_argv"), sudo_argv);
    EXPECT_EQ(test::read_file(sys.log / "sudo_stdin"), c.password + "\n");
    EXPECT_EQ(test::read_file(sys.log / "sudo_lc_all"), "C");
    // Searching for an empty text always succeeds at position 0, so the case without a password is
    // left out.
    if (!c.password.empty()) {
      EXPECT_EQ(test::read_file(sys.log / "sudo_env").find(c.password), std::string::npos);
    }
    if (wrong_password) {
      EXPECT_FALSE(fs::exists(sys.log / "dpkg_argv"));
    } else {
      EXPECT_EQ(recorded_argv(sys.log / "dpkg_argv"), (std::vector<std::string>{"-i", pkg}));
    }
    // The repair step runs only when dpkg was started and failed; a wrong password stops before
    // both.
    EXPECT_EQ(fs::exists(sys.log / "apt_argv"), !wrong_password && c.dpkg_status != 0);
    if (fs::exists(sys.log / "apt_argv")) {
      EXPECT_EQ(recorded_argv(sys.log / "apt_argv"), (std::vector<std::string>{"install", "-f", "-y"}));
    }
  }
  EXPECT_FALSE(fs::exists("PWNED"));
}

TEST(UpdateInstall, OnlyAnUnchangedVerifiedPackageStartsSudo) {
  FakeSystem sys;
  const ScopedEnv path("PATH", sys.path_env.c_str());
  const ScopedEnv log("FAKE_LOG", sys.log.c_str());
  sys.dir.write("log/password", "pw\n");
  sys.dir.write("log/dpkg_status", "0");
  const std::string verified_pkg = sys.dir.write("pkgs/ok.deb", "deb bytes").string();
  const std::string changed_pkg = sys.dir.write("pkgs/changed.deb", "deb bytes").string();
  const std::string linked_pkg = (sys.dir / "pkgs/linked.deb").string();
  VerifiedPackages verified;
  // All three paths are recorded with the same digest before one file is changed and one path
  // becomes a link. The link leads to the unchanged package, so the bytes behind it would match;
  // being a link is the only reason to refuse it.
  for (const std::string& p : {verified_pkg, changed_pkg, linked_pkg}) verified.remember(p, digest_bytes("deb bytes"));
  sys.dir.write("pkgs/changed.deb", "other bytes");
  fs::create_symlink(verified_pkg, linked_pkg);

  struct Case {
    const char* what;
    std::string path;
    std::string error;  // "…：" ends a prefix
  };
  const std::string not_verified = "拒绝安装：更新包不是本程序下载并校验过的";
  // Packages are looked up by the exact text of the path, so "pkgs/./ok.deb" is unknown although
  // it names the verified file. The last path needs its length of 5 given, since the literal would
  // otherwise end at the NUL; read as a C string it would look like the verified path.
  const std::vector<Case> cases = {
      {"never verified", sys.dir.write("pkgs/other.deb", "deb bytes").string(), not_verified},
      {"changed after the check", changed_pkg, not_verified},
      {"verified path now a link", linked_pkg, "读取更新包失败："},
      {"same file under another spelling", (sys.dir / "pkgs/./ok.deb").string(), not_verified},
      {"empty path", "", "更新包路径为空"},
      {"blank path", " \t ", "更新包路径为空"},
      {"NUL in the path", verified_pkg + std::string("\0.deb", 5), "更新包路径无效：含有空字符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string password = "pw";
    const auto result = install_update_package(verified, c.path, password);
    ASSERT_FALSE(result);
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    // Holds for each case because the one successful run, which does write this record, comes
    // after the loop.
    EXPECT_FALSE(fs::exists(sys.log / "sudo_argv"));
    EXPECT_TRUE(password.empty());
  }

  std::string password = "pw";
  const auto ok = install_update_package(verified, verified_pkg, password);
  ASSERT_TRUE(ok) << ok.error();

  // The log folder becomes the whole PATH and holds no program named sudo, so the package passes
  // its check as before and the start itself fails.
  const ScopedEnv no_sudo("PATH", (sys.dir / "log").c_str());
  const auto missing = install_update_package(verified, verified_pkg, password);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("启动 sudo 失败：")) << missing.error();
}

}  // namespace
}  // namespace palomir
