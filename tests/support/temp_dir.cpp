/*
 * Gives tests a scratch folder and environment changes that are undone when their objects go out
 * of scope, with helpers to write and read whole files.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace palomir::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "palomir-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors land in ec and are dropped, as a destructor must not throw.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(std::string_view relative, std::string_view content) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Keeps unset apart from set but empty, so each is restored as it was.
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value) ::setenv(name, value, 1); else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1); else ::unsetenv(name_.c_str());
}

}  // namespace palomir::test
