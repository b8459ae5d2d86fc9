/*
 * Loads and saves the desktop state, the per-account state and the installation id under the
 * configuration folder. The state loaders fall back to fresh defaults when a file is missing, is
 * not UTF-8 or does not parse, while the savers create the folder first and report errors. The
 * session token passes through protect_token before a save and unprotect_token after a load, both
 * given the same folder.
 */
#include "state/state_files.hpp"

#include <time.h>

#include "base/file_io.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "state/config_dir.hpp"
#include "state/token_protection.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// Takes the lowest four bits each round and puts their digit in front: 419 yields "3", "a3", then
// "1a3". Zero needs its own case, since the loop would leave the text empty.
std::string hex(unsigned __int128 n) {
  if (n == 0) return "0";
  std::string out;
  while (n) {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<int>(n & 0xF)]);
    n >>= 4;
  }
  return out;
}

// A file's text when it can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::string new_device_id() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned __int128 nanos = 0;
  // One second and 5 ns make 1000000005, so the id is "desktop:3b9aca05". A clock set before 1970
  // leaves 0 and gives "desktop:0".
  if (ts.tv_sec >= 0)
    nanos = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u +
            static_cast<unsigned>(ts.tv_nsec);
  return "desktop:" + hex(nanos);
}

DesktopState default_desktop_state() {
  DesktopState s;
  s.deviceId = new_device_id();
  s.deviceName = kDefaultDeviceName;
  return s;
}

std::string desktop_state_file_text(const DesktopState& state, std::string_view stored_token) {
  Json j = to_json(state);
  // Replaces the in-memory token that to_json has just written, so it must come before the dump.
  j["authToken"] = std::string(stored_token);
  return dump_pretty(j);
}

std::string account_state_file_text(const DesktopAccountState& state) {
  return dump_pretty(to_json(state));
}

DesktopState load_desktop_state() {
  const fs::path dir = config_dir();
  DesktopState state = default_desktop_state();
  if (const auto text = read_utf8_file(dir / kDesktopStateFile)) {
    if (auto read = read_record_text<DesktopState>(*text, read_desktop_state)) {
      // Replaces the default whole, including its new device id, so the token is unprotected only
      // after this.
      state = std::move(read).take();
      state.authToken = unprotect_token(dir, state.authToken);
    }
  }
  // Reached with a blank id only when a file was read; a fresh default already has one and is not
  // saved here.
  if (utf8::trim(state.deviceId).empty()) {
    state.deviceId = new_device_id();
    (void)save_desktop_state_file(state);  // a failure costs only the new id's persistence
  }
  return state;
}

Status save_desktop_state_file(const DesktopState& state) {
  const fs::path dir = config_dir();
  if (const int err = make_directories(dir)) return Error{with_sys_error("配置目录创建失败：", err)};
  std::string stored;
  // An empty token is stored as an empty string without being sealed. If sealing fails, the
  // function returns before touching the existing file.
  if (!state.authToken.empty()) {
    auto sealed = protect_token(dir, state.authToken);
    if (!sealed) return Error{"状态保存失败：" + sealed.error()};
    stored = std::move(sealed).take();
  }
  const std::string text = desktop_state_file_text(state, stored);
  if (const int err = replace_file_content(dir / kDesktopStateFile, text))
    return Error{with_sys_error("状态保存失败：", err)};
  return {};
}

DesktopAccountState load_desktop_account_state(std::string_view account_id) {
  const fs::path file = account_dir(sanitize_account_id(account_id)) / kDesktopStateFile;
  if (const auto text = read_utf8_file(file)) {
    if (auto read = read_record_text<DesktopAccountState>(*text, read_desktop_account_state))
      return std::move(read).take();
  }
  // Nothing is saved here, so the id is a new one on each call until the caller saves the state.
  return DesktopAccountState{new_device_id(), {}, {}};
}

Status save_desktop_account_state_file(std::string_view account_id,
                                       const DesktopAccountState& state) {
  const fs::path dir = account_dir(sanitize_account_id(account_id));
  if (const int err = make_directories(dir)) return Error{with_sys_error("配置目录创建失败：", err)};
  if (const int err = replace_file_content(dir / kDesktopStateFile, account_state_file_text(state)))
    return Error{with_sys_error("账号状态保存失败：", err)};
  return {};
}

Result<std::string> get_desktop_installation_id() {
  const fs::path dir = config_dir();
  if (const auto text = read_utf8_file(dir / kInstallationIdFile)) {
    // Trimming lets a file that ends in a newline still give the bare id; a blank file counts as
    // having none.
    std::string id = utf8::trim(*text);
    if (!id.empty()) return id;
  }
  std::string id = new_device_id();
  // Swaps only the prefix: "desktop:1f" becomes "install:1f".
  id.replace(0, std::string_view("desktop:").size(), "install:");
  if (const int err = make_directories(dir)) return Error{with_sys_error("配置目录创建失败：", err)};
  // The new id is returned only once it is stored, so a caller does not get one that the next call
  // cannot find.
  if (const int err = replace_file_content(dir / kInstallationIdFile, id))
    return Error{with_sys_error("安装标识保存失败：", err)};
  return id;
}

}  // namespace palomir
