// This machine's LAN address: the local address of a UDP socket connected
// toward a public address (no packet is sent; the system only picks the
// outgoing interface).
#pragma once

#include <string>

#include "base/result.hpp"

namespace palomir {

// Any address whose route leaves through the default gateway serves.
inline constexpr const char* kLanProbeAddress = "8.8.8.8";

// Replaces the probe address for the rest of the process (tests point it at
// 127.0.0.1 so that no outside route is needed).
void set_lan_probe_address(const std::string& ipv4);

// The local IPv4 address in dotted decimal, detected afresh on every call.
Result<std::string> detect_lan_host();

}  // namespace palomir
