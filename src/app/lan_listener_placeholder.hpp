// Binds the LAN listener as start-up must (every IPv4 interface, a port the
// system picks) and runs an accept thread that closes each connection. It
// stands in until the LAN transfer server takes over the accept loop.
#pragma once

#include <cstdint>

#include "app/app_state.hpp"
#include "base/result.hpp"

namespace palomir {

inline constexpr const char* kLanBindFailed = "局域网文件服务启动失败：";
inline constexpr const char* kLanPortFailed = "局域网文件服务端口读取失败：";

// Answers the bound port; the accept thread runs until the process ends.
Result<std::uint16_t> start_placeholder_lan_listener(AppState& state);

}  // namespace palomir
