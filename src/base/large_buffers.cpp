#include "base/large_buffers.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace palomir {
namespace {

// The huge page of x86-64 and arm64 with 4 KiB pages; the advice covers whole ones only.
constexpr std::uintptr_t kHugePageBytes = 2 * 1024 * 1024;

}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
  if (size < kLargeBufferBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePageBytes - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

std::string copy_large_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  advise_huge_pages(out.data(), out.capacity());
  out.assign(text);
  return out;
}

}  // namespace palomir
