// Registering a LAN transfer: the page passes the token that the cloud chose,
// the direction and the target; the entry is kept for 600 s under the token and
// the phone is told the URL to use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/generation.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "files/folder_handle.hpp"
#include "files/readable_file.hpp"
#include "lan/lan_registration.hpp"
#include "lan/lan_state.hpp"
#include "progress/progress_channel.hpp"

namespace palomir {

// Shorter tokens would be guessable by a peer on the LAN.
inline constexpr std::size_t kMinLanTokenChars = 16;

inline constexpr const char* kLanTokenMalformed = "局域网传输令牌格式不正确。";
inline constexpr const char* kLanDirectionWrong = "局域网传输方向不正确。";
inline constexpr const char* kLanUploadNeedsName = "局域网上传缺少文件名。";
inline constexpr const char* kLanDownloadNeedsFile = "局域网下载目标必须是文件。";
inline constexpr const char* kLanUploadNeedsFolder = "局域网上传目标必须是文件夹。";
inline constexpr const char* kLanPathOutside = "拒绝访问未授权路径。";
inline constexpr const char* kLanPathUnreachable = "授权路径不可访问：";
inline constexpr const char* kLanDiskSpaceUnreadable = "读取目标磁盘空间失败：";

struct LanTransferRegistration {
  std::string token;
  std::string direction;
  std::string root_id;
  std::optional<std::string> relative_path;
  std::optional<std::string> file_name;
  std::optional<std::string> transfer_id;
  std::optional<std::uint64_t> total_size;
};

// Reads the command argument: an object by key (unknown keys skipped, a
// repeated key refused) or an array of the seven values in field order.
Result<LanTransferRegistration> read_lan_transfer_registration(const Json& value);

struct LanRegistrationResult {
  std::string endpoint;
  std::uint64_t expires_at = 0;  // UNIX seconds
  std::uint64_t offset = 0;
};

Json to_json(const LanRegistrationResult& result);

std::optional<LanDirection> parse_lan_direction(std::string_view text);

// A transfer's target inside the authorised folder as it is now, resolved
// beneath the held folder. What the transfer then reads or writes is what was
// found here, never its path walked again.
// A download's target: a regular file.
Result<ResolvedFile> open_lan_download_file(LanState& state, std::string_view root_id,
                                            std::string_view relative_path);
// An upload's target: a folder, held, and a non-blank file name.
Result<FolderHandle> open_lan_upload_folder(LanState& state, std::string_view root_id, std::string_view relative_path,
                                            const std::optional<std::string>& file_name);

// `cancel` is the generation whose next move stops a download registered now.
Result<LanRegistrationResult> register_lan_transfer(const LanTransferRegistration& registration,
                                                    std::optional<ProgressChannel> progress,
                                                    const Generation& cancel, LanState& state);

}  // namespace palomir
