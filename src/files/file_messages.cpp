/*
 * Puts the system's text for an error number behind a fixed failure text; callers pass the number,
 * as errno itself isn't read here.
 */
#include "files/file_messages.hpp"

#include "base/sys_error.hpp"

namespace palomir {

std::string save_failed_message(int err) { return with_sys_error(kSaveFailed, err); }

std::string metadata_failed_message(int err) { return with_sys_error(kMetadataFailed, err); }

std::string save_folder_unreachable_message(int err) {
  return with_sys_error(kSaveFolderUnreachable, err);
}

std::string u64_to_string(std::uint64_t n) { return std::to_string(n); }

}  // namespace palomir
