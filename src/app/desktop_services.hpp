// What the commands need of the desktop session that only the window's thread
// can do: the clipboard. The window installs its implementation at start; the
// headless driver has none, and those commands then answer kNoDesktopSession.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace palomir {

inline constexpr const char* kClipboardUnavailable = "调用系统剪贴板失败：";
inline constexpr const char* kNoDesktopSession = "调用系统剪贴板失败：没有桌面会话（程序未在窗口中运行）";

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Each is called from a thread of the blocking pool and waits while the
  // window's thread does the work. Failures are the commands' own texts.
  virtual Status copy_text(const std::string& text) = 0;
  // Puts the files on the clipboard as a file manager's copy does.
  virtual Status copy_files(const std::vector<std::string>& paths) = 0;
  // The local paths of the files (and folders) that the clipboard holds.
  virtual Result<std::vector<std::string>> clipboard_file_paths() = 0;
};

// Installed once, before the first command can run; never removed.
void install_desktop_services(DesktopServices* services);
DesktopServices* installed_desktop_services();

}  // namespace palomir
