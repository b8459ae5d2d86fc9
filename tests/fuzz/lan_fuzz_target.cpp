// libFuzzer entry: whole LAN connections through the request handling.
#include "lan_fuzz_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palomir::fuzz::run_lan_connection(data, size);
  return 0;
}
