// The command table as the page calls it: every command accepts the arguments
// the page's contract gives it, with every optional one left out.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using test::Answer;
using test::CommandRunner;

// Nothing listens on port 1 of loopback: a transfer fails at once, after its arguments were read.
constexpr const char* kDeadUrl = "http://127.0.0.1:1/x";

// The rejection of an argument the command could not read (absent, null or ill-typed).
bool is_argument_error(const Answer& a) {
  return !a.ok && (a.error.starts_with("invalid args `") || a.error.starts_with("invalid channel value"));
}

TEST(CommandTable, EveryCommandTakesItsRequiredArgumentsAlone) {
  test::ConfigHome config;
  test::TempDir tmp;
  const test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const std::string file = tmp.write("a.txt", "abc").string();
  const std::string folder = tmp.path().string();
  const Json registration{{"token", "t"}, {"direction", "download"}, {"rootId", "none"}};
  const Json account_state{{"deviceId", "d"}, {"connectedPhones", Json::array()}, {"logs", Json::array()}};
  Json desktop_state = account_state;
  for (const char* key : {"deviceName", "authToken", "authUserId", "authAccount", "authDisplayName"})
    desktop_state[key] = "";
  const std::string channel = "__CHANNEL__:1";

  // Each command's required keys only. Values are valid for their kind and lead the body to a
  // quick refusal (an unknown folder, a dead URL, a missing file) or a harmless answer.
  const std::map<std::string, Json> required = {
      {"is_linux", Json::object()},
      {"get_lan_host", Json::object()},
      {"get_desktop_installation_id", Json::object()},
      {"load_desktop_state", Json::object()},
      {"save_desktop_state", {{"state", desktop_state}}},
      {"load_desktop_account_state", {{"accountId", "a"}}},
      {"save_desktop_account_state", {{"accountId", "a"}, {"state", account_state}}},
      {"list_authorized_roots", Json::object()},
      {"add_authorized_root", {{"path", file}}},
      {"remove_authorized_root", {{"rootId", "none"}}},
      {"rename_authorized_root", {{"rootId", "none"}, {"name", "n"}}},
      {"switch_authorized_roots_account", {{"accountId", "a"}}},
      {"list_directory", {{"rootId", "none"}}},
      {"describe_file", {{"rootId", "none"}, {"relativePath", "x"}}},
      {"read_file_base64", {{"rootId", "none"}, {"relativePath", "x"}}},
      {"write_file_base64", {{"rootId", "none"}, {"fileName", "x"}, {"dataBase64", ""}}},
      {"read_file_thumbnail_data_url", {{"rootId", "none"}, {"relativePath", "x"}}},
      {"open_authorized_file", {{"rootId", "none"}, {"relativePath", "x"}}},
      {"copy_local_file_to_root", {{"sourcePath", file}, {"rootId", "none"}}},
      {"file_exists", {{"path", file}}},
      {"describe_local_path", {{"path", file}}},
      {"read_local_path_base64", {{"path", file}}},
      {"create_directory_path", {{"targetPath", folder + "/made"}}},
      {"write_base64_file_to_path", {{"targetPath", folder + "/b.bin"}, {"dataBase64", ""}}},
      {"write_text_file_to_directory", {{"targetDir", folder}, {"fileName", "c.txt"}, {"content", ""}}},
      {"move_file_to_directory", {{"sourcePath", folder + "/missing"}, {"targetDir", folder}}},
      {"chat_file_directory", {{"conversationKey", "k"}}},
      {"open_external_url", {{"url", "not a link"}}},
      {"open_directory_in_file_manager", {{"path", folder + "/missing"}}},
      {"copy_text_to_clipboard", {{"text", "t"}}},
      {"copy_file_to_clipboard", {{"path", folder + "/missing"}}},
      {"read_clipboard_file_paths", Json::object()},
      {"register_lan_transfer_token", {{"registration", registration}, {"onProgress", channel}}},
      {"prepare_resumable_upload_target",
       {{"rootId", "none"}, {"fileName", "x"}, {"transferId", "t"}, {"totalSize", 1}}},
      {"write_file_from_url", {{"rootId", "none"}, {"fileName", "x"}, {"downloadUrl", kDeadUrl}}},
      {"write_file_from_url_resumable",
       {{"rootId", "none"}, {"fileName", "x"}, {"transferId", "t"}, {"totalSize", 1}, {"downloadUrl", kDeadUrl}}},
      {"download_url_to_path", {{"downloadUrl", kDeadUrl}, {"targetPath", folder + "/d.bin"}}},
      {"save_url_to_path_with_progress",
       {{"downloadUrl", kDeadUrl}, {"targetPath", folder + "/s.bin"}, {"onProgress", channel}}},
      {"upload_file_to_url",
       {{"rootId", "none"}, {"relativePath", "x"}, {"uploadUrl", kDeadUrl}, {"onProgress", channel}}},
      {"upload_local_file_to_url", {{"path", file}, {"uploadUrl", kDeadUrl}}},
      {"upload_local_chat_file",
       {{"path", file}, {"uploadUrl", kDeadUrl}, {"authorization", "a"}, {"clientId", "c"}}},
      {"cancel_active_transfer", Json::object()},
      {"save_update_deb", {{"data", Json::array()}, {"filename", "u.deb"}}},
      {"install_update_deb", {{"path", folder + "/missing.deb"}, {"password", "p"}}},
  };
  // Takes no argument, and its body asks the build's update endpoint, which is not on loopback.
  const std::set<std::string> not_called = {"linux_update_prepare"};

  CommandRunner runner;
  for (const Command& command : build_command_table()) {
    const std::string name(command.name);
    if (not_called.contains(name)) continue;
    const auto row = required.find(name);
    if (row == required.end()) {
      ADD_FAILURE() << name << " has no row here";
      continue;
    }
    const Answer a = runner.call(name, row->second);
    EXPECT_FALSE(is_argument_error(a)) << name << " refused its required arguments alone: " << a.error;
  }
}

}  // namespace
}  // namespace palomir
