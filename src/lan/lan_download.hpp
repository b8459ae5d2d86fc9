// A phone fetches a registered file: one byte range honoured, 1 MiB chunks,
// throttled progress on the registration's channel, the user's cancel checked
// before every chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lan/byte_range.hpp"
#include "lan/lan_connection.hpp"
#include "lan/lan_registration.hpp"
#include "lan/lan_replies.hpp"
#include "lan/lan_state.hpp"
#include "progress/transfer_progress.hpp"

namespace palomir {

// 500 GiB: the largest single file the phones' client accepts.
inline constexpr std::uint64_t kMaxLanDownloadBytes = 500ull * 1024 * 1024 * 1024;
// Bytes sent between two looks at the cancel generation and the progress clock.
inline constexpr std::size_t kLanDownloadChunk = 1024 * 1024;

inline constexpr const char* kLanDownloadTooLarge = "局域网桌面端单文件最大支持 500GB。";
inline constexpr const char* kLanSendIncomplete = "文件发送未完成。";

// The reply head of a download, in its fixed header order.
std::string lan_download_head(std::optional<ByteRange> range, std::uint64_t start, std::uint64_t length,
                              std::uint64_t file_size, std::string_view content_type,
                              std::string_view file_name);

LanHandlerOutcome serve_lan_download(LanConnection& connection, LanState& state,
                                     const LanRegistrationEntry& entry,
                                     const std::optional<std::string>& range);

}  // namespace palomir
