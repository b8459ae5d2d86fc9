// The desktop shell: the window "main" with its web view, the page bridge,
// the tray, the close and page-load hooks, and the second-launch hand-over.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/gtk_bridge.hpp"
#include "app/gtk_clipboard.hpp"
#include "base/result.hpp"

namespace palomir {

// Set to "1" to let WebKitWebDriver drive the window (tests only).
inline constexpr const char* kWebDriverVariable = "PALOMIR_WEBDRIVER";

inline constexpr const char* kMissingIcon = "缺少应用图标";

class DesktopShell {
 public:
  DesktopShell(const AppContext& app, AppState& state, bool automation);

  // Creates the window, the web view and the bridge, and starts loading the
  // page. Fails with kMissingIcon when the build carries no icon, or when the
  // icon cannot be set on the window.
  Status build();
  // Tray icon and second-launch listener; after build().
  void setup_tray(const std::filesystem::path& icon_dir);
  void watch_second_launches(int listener);

  void show_main_window();

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, DesktopShell*);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, DesktopShell*);
  static gboolean on_delete(GtkWidget*, GdkEvent*, DesktopShell*);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, DesktopShell*);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, DesktopShell*);
  bool run_plugin(std::string_view name, const Json& args, std::unique_ptr<Responder>& responder);

  const AppContext& app_;
  AppState& state_;
  const bool automation_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<Dispatcher> dispatcher_;
  GtkDesktopServices desktop_;
  // Whether a tray icon is shown: closing the window hides it then, and quits otherwise.
  bool tray_shown_ = false;
};

}  // namespace palomir
