// libFuzzer entry: the small parsers, picked by the input's first byte.
#include "parsers_fuzz_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palomir::fuzz::run_small_parser(data, size);
  return 0;
}
