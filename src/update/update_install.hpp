// Installing a verified update package with administrator rights: sudo reads
// the user's password from standard input, dpkg installs the package, and
// apt-get repairs missing dependencies when dpkg fails.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/package_digest.hpp"

namespace palomir {

// The command line given to `sh -c`: the path single-quoted, each "'" in it
// written as "'\''", so every character reaches dpkg literally.
std::string install_command_line(std::string_view path);

// Installs the package at `path`, which must be one that `verified` recorded,
// still holding the same bytes. The password goes only to sudo's standard input
// and its buffers are wiped before returning. Answers dpkg's standard output.
Result<std::string> install_update_package(const VerifiedPackages& verified, const std::string& path,
                                           std::string& password);

}  // namespace palomir
