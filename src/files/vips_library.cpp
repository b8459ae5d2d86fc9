/*
 * Loads libvips at run time and fills a table of function pointers through which it is called.
 * vips_library runs start_vips_library once, which opens the library, resolves the symbols,
 * compares the ABI and only then calls init. Both the table and the outcome are static, so the
 * pointer handed out stays valid for the rest of the process.
 */
#include "files/vips_library.hpp"

#include <dlfcn.h>

#include <memory>
#include <string>

namespace palomir {
namespace {

// The soname of the library the headers came from, found when the build was
// configured.
#ifndef PALOMIR_VIPS_SONAME
#define PALOMIR_VIPS_SONAME "libvips.so.42"
#endif
constexpr const char* kVipsSoname = PALOMIR_VIPS_SONAME;

struct DlClose {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, DlClose>;

// dlerror also clears the pending error, so a second call in a row would find none.
std::string last_dl_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

// F is deduced from the table member, so the cast gives the pointer exactly the type declared
// there. The dlerror call up front drops any older error that could otherwise be reported for this
// symbol.
template <class F>
Status resolve(void* handle, const char* soname, const char* name, F& function) {
  ::dlerror();
  function = reinterpret_cast<F>(::dlsym(handle, name));
  if (!function) return Error{std::string(soname) + " lacks the function " + name + ": " + last_dl_error()};
  return {};
}

// What VIPS_INIT checks before vips_init: the loaded library must implement the
// ABI the headers were written for.
Status check_abi(const VipsLibrary& vips, const char* soname) {
  // Current minus age is the oldest interface still supported, which changes only when
  // compatibility breaks. For example, current 60 with age 18 gives 42, and so does current 59
  // with age 17.
  const int found = vips.version(3) - vips.version(5);
  constexpr int needed = VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE;
  if (found == needed) return {};
  return Error{std::string(soname) + " has ABI version " + std::to_string(found) + ", this program needs " +
               std::to_string(needed)};
}

Result<const VipsLibrary*> start_vips_library() {
  static VipsLibrary vips;
  // The table must be filled before init, which is itself called through it.
  TRY_ASSIGN(vips, open_vips_library(kVipsSoname));
  if (vips.init("palomir") != 0) return Error{"libvips could not be started: " + take_vips_error(vips)};
  return &vips;
}

}  // namespace

Result<VipsLibrary> open_vips_library(const char* soname) {
  // RTLD_LOCAL keeps its symbols out of the global scope: only the pointers
  // resolved here reach it.
  LibraryHandle handle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL));
  // From here until the release, every early return closes the library again through DlClose.
  if (!handle) return Error{"libvips could not be loaded: " + last_dl_error()};
  VipsLibrary vips{};
  void* h = handle.get();
  TRY(resolve(h, soname, "vips_version", vips.version));
  TRY(resolve(h, soname, "vips_init", vips.init));
  TRY(resolve(h, soname, "vips_block_untrusted_set", vips.block_untrusted_set));
  TRY(resolve(h, soname, "vips_cache_set_max", vips.cache_set_max));
  TRY(resolve(h, soname, "vips_source_new_from_descriptor", vips.source_new_from_descriptor));
  TRY(resolve(h, soname, "vips_image_new_from_source", vips.image_new_from_source));
  TRY(resolve(h, soname, "vips_thumbnail_source", vips.thumbnail_source));
  TRY(resolve(h, soname, "vips_resize", vips.resize));
  TRY(resolve(h, soname, "vips_embed", vips.embed));
  TRY(resolve(h, soname, "vips_image_copy_memory", vips.image_copy_memory));
  TRY(resolve(h, soname, "vips_pngsave_buffer", vips.pngsave_buffer));
  TRY(resolve(h, soname, "vips_format_sizeof_unsafe", vips.format_sizeof_unsafe));
  TRY(resolve(h, soname, "vips_error_buffer", vips.error_buffer));
  TRY(resolve(h, soname, "vips_error_clear", vips.error_clear));
  // Comes after the symbols because it calls vips.version, and before the release so that a
  // mismatch still unloads the library.
  TRY(check_abi(vips, soname));
  (void)handle.release();  // kept for good, see the header
  return vips;
}

std::string take_vips_error(const VipsLibrary& vips) {
  // Copied before the clear, which empties the library's own buffer. "a\nb\n" comes out as "a b".
  std::string text = vips.error_buffer();
  vips.error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text.empty() ? "unknown error" : text;
}

Result<const VipsLibrary*> vips_library() {
  // Initialising a local static is thread-safe: concurrent first callers wait for the one start.
  static const Result<const VipsLibrary*> loaded = start_vips_library();
  return loaded;
}

}  // namespace palomir
