// An authorised folder: a local folder the user chose to share.
#pragma once

#include <string>

namespace palomir {

struct AuthorizedRoot {
  std::string id;    // the canonical path when the folder was added
  std::string name;  // display name
  std::string path;  // the path used for every file access
  bool operator==(const AuthorizedRoot&) const = default;
};

}  // namespace palomir
