#include "files/vips_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace palomir {
namespace {

// A library that is absent, or present but not libvips, is refused with a text
// that names it; nothing half-resolved comes back.
TEST(VipsLibrary, RefusesALibraryThatIsMissingOrIsNotLibvips) {
  const struct {
    const char* soname;
    std::string error_start;
  } cases[] = {
      {"libpalomir-absent.so.0",
       "libvips could not be loaded: libpalomir-absent.so.0: cannot open shared object file"},
      {"libc.so.6", "libc.so.6 lacks the function vips_version: "},
  };
  for (const auto& c : cases) {
    const Result<VipsLibrary> r = open_vips_library(c.soname);
    ASSERT_FALSE(r) << c.soname;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
}

}  // namespace
}  // namespace palomir
