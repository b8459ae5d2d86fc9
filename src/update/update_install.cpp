#include "update/update_install.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>

#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "update/child_process.hpp"

namespace palomir {
namespace {

constexpr std::string_view kEmptyPath = "更新包路径为空";
constexpr std::string_view kPathHasNul = "更新包路径无效：含有空字符";
constexpr std::string_view kNotVerified = "拒绝安装：更新包不是本程序下载并校验过的";
constexpr std::string_view kUnreadable = "读取更新包失败：";
constexpr std::string_view kStartFailed = "启动 sudo 失败：";
constexpr std::string_view kPasswordFailed = "写入密码失败：";
constexpr std::string_view kWaitFailed = "等待安装结束失败：";
constexpr std::string_view kInstallFailed = "安装失败：";
constexpr std::string_view kWrongPassword = "密码错误";
// What sudo prints for a rejected password; it is matched in the C locale.
constexpr std::string_view kSudoWrongPasswordTexts[] = {"incorrect password", "Sorry, try again"};

void wipe(std::string& secret) {
  ::sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// Wipes the password copies when the call ends, on every path.
struct WipeOnExit {
  std::string& a;
  std::string& b;
  ~WipeOnExit() {
    wipe(a);
    wipe(b);
  }
};

// The package must be one this process downloaded and verified, unchanged
// since: the path alone could name anything, a file swapped in after the check
// included.
Status check_verified(const VerifiedPackages& verified, const std::string& path) {
  const std::optional<PackageDigest> expected = verified.find(path);
  if (!expected) return Error{std::string(kNotVerified)};
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Error{with_sys_error(kUnreadable, errno)};
  auto actual = digest_file(fd.get());
  if (!actual) return Error{std::string(kUnreadable) + actual.error()};
  if (actual.value() != *expected) return Error{std::string(kNotVerified)};
  return {};
}

}  // namespace

std::string install_command_line(std::string_view path) {
  std::string line = "dpkg -i '";
  for (char c : path) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line += c;
    }
  }
  line += "' || apt-get install -f -y";
  return line;
}

Result<std::string> install_update_package(const VerifiedPackages& verified, const std::string& path,
                                           std::string& password) {
  std::string input = password + "\n";
  const WipeOnExit wipe_on_exit{password, input};

  if (utf8::trim(path).empty()) return Error{std::string(kEmptyPath)};
  if (path.find('\0') != std::string::npos) return Error{std::string(kPathHasNul)};
  TRY(check_verified(verified, path));

  // The C locale keeps sudo's messages in English, where the password check looks for them.
  auto child = ChildProcess::spawn({"sudo", "-S", "-p", "", "sh", "-c", install_command_line(path)},
                                   {"LC_ALL=C"});
  if (!child) return Error{std::string(kStartFailed) + child.error()};
  if (const int err = child.value().write_input(input)) return Error{with_sys_error(kPasswordFailed, err)};
  wipe(input);
  auto output = child.value().finish();
  if (!output) return Error{std::string(kWaitFailed) + output.error()};

  const std::string out = utf8::lossy(output.value().out);
  const std::string err = utf8::lossy(output.value().err);
  const int status = output.value().wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
  for (std::string_view text : kSudoWrongPasswordTexts)
    if (err.find(text) != std::string::npos) return Error{std::string(kInstallFailed) + std::string(kWrongPassword)};
  return Error{std::string(kInstallFailed) + err + out};
}

}  // namespace palomir
