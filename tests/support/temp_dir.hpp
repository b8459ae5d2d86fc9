// A fresh temporary folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace palomir::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes a file (creating its folders) and answers its path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Sets an environment variable for the life of the object, restoring it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// A configuration folder of the test's own: XDG_CONFIG_HOME names a fresh
// temporary folder and APPDATA is unset for the life of the object.
struct ConfigHome {
  TempDir home;
  ScopedEnv appdata{"APPDATA", nullptr};
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().c_str()};
  // The program's own folder inside it.
  std::filesystem::path dir() const { return home / "Palomir"; }
};

}  // namespace palomir::test
