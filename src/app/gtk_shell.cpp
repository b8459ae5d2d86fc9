#include "app/gtk_shell.hpp"

#include <glib-unix.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/command_table.hpp"
#include "app/counters.hpp"
#include "app/gtk_bridge_script.hpp"
#include "app/gtk_dialogs.hpp"
#include "app/gtk_drop.hpp"
#include "app/gtk_page_scheme.hpp"
#include "app/gtk_tray.hpp"
#include "app/restart_program.hpp"
#include "app/single_instance.hpp"
#include "app/task_runtime.hpp"
#include "base/descriptor_limit.hpp"
#include "base/file_io.hpp"
#include "base/glib_owners.hpp"
#include "base/sys_error.hpp"
#include "files/system_open.hpp"

namespace palomir {
namespace {

// 128 random bits as hexadecimal: the key of the injected script.
std::string random_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

Result<g_object_ptr<GdkPixbuf>> decode_icon(std::string_view png) {
  const g_object_ptr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  g_error_ptr error;
  const bool ok = loader &&
                  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                          &error.reset()) &&
                  gdk_pixbuf_loader_close(loader.get(), &error.reset());
  // The loader owns its pixbuf: the icon takes a reference of its own.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) return Error{"the window icon cannot be read: " + std::string(error ? error->message : "not an image")};
  return g_object_ptr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// Exits at once with `code`; threads in flight are cut off.
[[noreturn]] void exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

DesktopShell::DesktopShell(const AppContext& app, AppState& state, bool automation)
    : app_(app), state_(state), automation_(automation) {}

Status DesktopShell::build() {
  if (app_.icon_png.empty()) return Error{kMissingIcon};
  TRY_ASSIGN(const g_object_ptr<GdkPixbuf> icon, decode_icon(app_.icon_png));

  WebKitWebContext* context = webkit_web_context_new();
  register_page_scheme(context, app_);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  const std::string key = random_key();
  const g_object_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  const std::string script = bridge_script(key);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content.get(), (std::string("script-message-received::") + kBridgeHandlerName).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content.get(), kBridgeHandlerName);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content.get(), "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                       nullptr));

  bridge_ = std::make_unique<PageBridge>(view_, key);
  dispatcher_ = std::make_unique<Dispatcher>(build_command_table(), state_, *bridge_, shared_runtime());
  bridge_->set_dispatcher(dispatcher_.get());
  bridge_->set_plugins([this](std::string_view name, const Json& args, std::unique_ptr<Responder>& responder) {
    return run_plugin(name, args, responder);
  });
  install_desktop_services(&desktop_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), app_.window.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), app_.window.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), app_.window.width, app_.window.height);
  GdkGeometry min{};
  min.min_width = app_.window.min_width;
  min.min_height = app_.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  forward_file_drops(GTK_WIDGET(view_), *bridge_);

  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/").c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

void DesktopShell::setup_tray(const std::filesystem::path& icon_dir) {
  // AppIndicator takes its image from a file; without one the tray icon has no image.
  std::filesystem::path icon_file = icon_dir / (app_.identifier + ".png");
  if (make_directories(icon_dir) != 0 || replace_file_content(icon_file, app_.icon_png, 0644) != 0) icon_file.clear();
  create_tray(app_.identifier, app_.window.title, icon_file,
              TrayActions{[this] { show_main_window(); }, [] { exit_now(0); },
                          [this](bool shown) { tray_shown_ = shown; }});
}

void DesktopShell::watch_second_launches(int listener) {
  g_unix_fd_add(
      listener, G_IO_IN,
      +[](gint fd, GIOCondition, gpointer self) -> gboolean {
        if (take_show_requests(fd) > 0) static_cast<DesktopShell*>(self)->show_main_window();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void DesktopShell::show_main_window() {
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void DesktopShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, DesktopShell* self) {
  if (event != WEBKIT_LOAD_STARTED) return;
  page_load_generation.advance();
  self->bridge_->on_page_load_started();
}

gboolean DesktopShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, DesktopShell*) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // The page's own addresses, and the empty documents of frames, stay here.
  if (!new_window && (is_page_uri(uri) || g_str_has_prefix(uri, "about:"))) return FALSE;
  // Anything else never loads in the window. A link the user followed, or one
  // meant for a new window, opens in the browser instead.
  webkit_policy_decision_ignore(decision);
  if (new_window || webkit_navigation_action_is_user_gesture(action)) (void)open_external_url(uri);
  return TRUE;
}

gboolean DesktopShell::on_delete(GtkWidget* window, GdkEvent*, DesktopShell* self) {
  // Hidden, the window comes back from the tray icon; with no icon shown nothing would show
  // that the program runs, nor offer to quit it, so closing quits as the tray's "退出" does.
  if (!self->tray_shown_) exit_now(0);
  gtk_widget_hide(window);
  return TRUE;  // the close is cancelled: the page and its transfers go on
}

void DesktopShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, DesktopShell* self) {
  self->bridge_->on_message(webkit_javascript_result_get_js_value(result));
}

void DesktopShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, DesktopShell* self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->app_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the one window there is.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, DesktopShell* shell) -> WebKitWebView* {
                     shell->show_main_window();
                     return shell->view_;
                   }),
                   self);
}

bool DesktopShell::run_plugin(std::string_view name, const Json& args, std::unique_ptr<Responder>& responder) {
  GtkWindow* window = GTK_WINDOW(window_);
  if (name == "plugin:app|version") {
    responder->resolve(app_.version);
  } else if (name == "plugin:window|scale_factor") {
    responder->resolve(gtk_widget_get_scale_factor(window_));
  } else if (name == "plugin:dialog|open") {
    run_open_dialog(window, args, std::move(responder));
  } else if (name == "plugin:dialog|save") {
    run_save_dialog(window, args, std::move(responder));
  } else if (name == "plugin:dialog|message") {
    run_message_dialog(window, args, std::move(responder));
  } else if (name == "plugin:process|exit") {
    const int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                         ? args["code"].get<int>()
                         : 0;
    exit_now(code);
  } else if (name == "plugin:process|restart") {
    // The single-instance lock, the sockets and the web view's connections are
    // close-on-exec: exec releases them, so the new image starts as a fresh
    // first instance. After an update that is the installed program.
    // The new image starts with the open-file limit this one was started with, as a fresh
    // start does, and raises it itself; the limit stays raised if it cannot start.
    std::string program = restart_program_path(PALOMIR_INSTALLED_PROGRAM);
    char* argv[] = {program.data(), nullptr};
    restore_starting_open_file_limit();
    ::execv(program.c_str(), argv);
    const int err = errno;
    (void)raise_open_file_limit();
    responder->reject(with_sys_error("restart failed: ", err));
  } else if (name == "plugin:updater|check" || name == "plugin:updater|download" ||
             name == "plugin:updater|install" || name == "plugin:updater|download_and_install") {
    // Linux updates go through the page's own update path, not a shell updater.
    responder->resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace palomir
