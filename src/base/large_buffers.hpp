// Buffers of tens of megabytes (a file's Base64 on its way to the disk). The kernel fills a
// fresh block a page at a time as it is first written, one fault per 4 KiB; where it gives
// huge pages only to memory that asks for them (transparent_hugepage set to "madvise", as
// here), asking makes that first write several times cheaper.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace palomir {

// Blocks below this size are left as they are: the advice pays only over several huge pages.
inline constexpr std::size_t kLargeBufferBytes = 4 * 1024 * 1024;

// Asks for huge pages over the whole huge pages inside `size` bytes at `data`, when `size` is
// at least kLargeBufferBytes. Only a hint: a kernel that refuses it changes nothing.
void advise_huge_pages(void* data, std::size_t size);

// A copy of `text`, its room advised before the bytes are copied in.
std::string copy_large_text(std::string_view text);

}  // namespace palomir
