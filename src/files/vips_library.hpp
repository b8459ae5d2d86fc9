// libvips, loaded on first use. Mapping and relocating it and the libraries it
// pulls in costs every start of the program about a tenth of a second, though
// only thumbnails need it; so the program does not link it but opens it with
// dlopen when the first thumbnail is asked for. The headers still give the
// types, constants and the functions' exact signatures.
#pragma once

#include <vips/vips.h>

#include <string>

#include "base/result.hpp"

namespace palomir {

// The functions the thumbnails call, resolved from the loaded library. Each
// member has the type of the function it stands for (variadic ones included).
struct VipsLibrary {
  decltype(&::vips_version) version;
  decltype(&::vips_init) init;
  decltype(&::vips_block_untrusted_set) block_untrusted_set;
  decltype(&::vips_cache_set_max) cache_set_max;
  decltype(&::vips_source_new_from_descriptor) source_new_from_descriptor;
  decltype(&::vips_image_new_from_source) image_new_from_source;
  decltype(&::vips_thumbnail_source) thumbnail_source;
  decltype(&::vips_resize) resize;
  decltype(&::vips_embed) embed;
  decltype(&::vips_image_copy_memory) image_copy_memory;
  decltype(&::vips_pngsave_buffer) pngsave_buffer;
  decltype(&::vips_format_sizeof_unsafe) format_sizeof_unsafe;
  decltype(&::vips_error_buffer) error_buffer;
  decltype(&::vips_error_clear) error_clear;
};

// Opens `soname`, resolves every function and checks that the library's ABI is
// the one the headers describe; it does not start the library. A failure names
// the library and what is missing. The library stays loaded for good once
// opened: it registers types with GObject that cannot be unregistered.
Result<VipsLibrary> open_vips_library(const char* soname);

// The process's libvips, opened and started (vips_init) by the first call; a
// failure is kept and answered to every later call.
Result<const VipsLibrary*> vips_library();

// The library's error text on one line, taken and cleared. Its buffer is
// shared by all threads, so a failure is read right where it happened.
std::string take_vips_error(const VipsLibrary& vips);

}  // namespace palomir
