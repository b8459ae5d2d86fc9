#include "base/sys_error.hpp"

#include <cstring>

namespace palomir {

std::string sys_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in `buf`.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string with_sys_error(std::string_view prefix, int err) {
  std::string out(prefix);
  out += sys_error_text(err);
  return out;
}

}  // namespace palomir
