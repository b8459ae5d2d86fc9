// A phone sends a file into an authorised folder: raw or multipart/form-data
// with one file part, appended to the upload's partial file from the offset the
// registration reported; the file gets its final, free name once complete.
#pragma once

#include <cstdint>

#include "lan/lan_connection.hpp"
#include "lan/lan_registration.hpp"
#include "lan/lan_replies.hpp"
#include "lan/lan_request_head.hpp"
#include "lan/lan_state.hpp"

namespace palomir {

// 500 GiB: the largest single file the phones' client sends.
inline constexpr std::uint64_t kMaxLanUploadBytes = 500ull * 1024 * 1024 * 1024;
// One part header line of a multipart body, and all of them together.
inline constexpr std::size_t kMaxPartHeaderLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxPartHeadBytes = 64 * 1024;
// Body bytes moved per read and write.
inline constexpr std::size_t kUploadCopyChunk = 256 * 1024;

inline constexpr const char* kUploadOvershoot = "接收文件超过预期大小，请重新传输。";

// "续传位置已变化，接收端为 <n> 字节，请重新获取传输地址。"
std::string resume_moved_text(std::uint64_t stored);

LanHandlerOutcome receive_lan_upload(ConnectionReader& reader, LanState& state,
                                     const LanRegistrationEntry& entry, const LanRequestHead& head);

}  // namespace palomir
