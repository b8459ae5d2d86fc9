// Sends one local file to the cloud's chat attachment address as
// multipart/form-data and hands back the service's JSON answer unchanged.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "http_client/http_transfer.hpp"

namespace palomir {

inline constexpr const char* kChatOnlyFiles = "暂时只支持拖入文件，不支持拖入文件夹。";
// The attachment record is small; a larger answer is not one.
inline constexpr std::size_t kMaxChatAnswerBytes = 1024 * 1024;

Result<Json> upload_chat_attachment(const std::string& path, const std::string& upload_url,
                                    const std::string& authorization, const std::string& client_id,
                                    const HttpTimeouts& timeouts = kUploadTimeouts);

}  // namespace palomir
