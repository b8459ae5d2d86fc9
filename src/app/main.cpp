// The program entry: prepares the process, builds the shared state, starts the
// LAN listener, hands over to a running instance when there is one, builds the
// application context and runs the window's event loop. Start-up failures
// write their text to standard error and end the process with status 101.
#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "app/app_config.hpp"
#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/gtk_shell.hpp"
#include "app/page_assets.hpp"
#include "app/single_instance.hpp"
#include "base/descriptor_limit.hpp"
#include "lan/lan_server.hpp"
#include "state/config_dir.hpp"
#include "state/legacy_migration.hpp"
#include "state/state_file_leftovers.hpp"

namespace palomir {
namespace {

constexpr int kStartupFailure = 101;
// The context is built on a thread with this stack, as large as the main thread's.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// How long a second launch waits for the running instance to answer.
constexpr std::chrono::seconds kHandOverPatience{5};

[[noreturn]] void fail(const std::string& text) {
  std::cerr << text << std::endl;
  std::exit(kStartupFailure);
}

struct ContextJob {
  std::optional<Result<AppContext>> result;
};

// Builds the application context on its own thread with an 8 MiB stack and
// waits for it.
Result<AppContext> build_context_on_large_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  ContextJob job;
  pthread_t thread;
  const int err = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        pthread_setname_np(pthread_self(), "app-context");
        static_cast<ContextJob*>(data)->result.emplace(
            generate_application_context(embedded_page_assets(), embedded_window_icon()));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// A second launch asks the first to show its window and ends with 0. When the
// first does not answer (it was just ending), the lock is tried once more.
std::optional<InstanceGuard> claim_or_hand_over(const std::string& name) {
  const auto dir = instance_dir();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto claim = claim_single_instance(dir, name);
    if (!claim) {
      // Without the guard the program still runs; it just cannot be found.
      std::cerr << "single instance: " << claim.error() << std::endl;
      return std::nullopt;
    }
    if (claim.value().role == InstanceRole::Primary) return std::move(claim).take();
    const Status handed = ask_primary_to_show(claim.value().socket_path, kHandOverPatience);
    if (handed) std::exit(0);
    std::cerr << "single instance: " << handed.error() << std::endl;
  }
  std::exit(0);
}

int run() {
  // The web view draws without the GPU: the Windows web view is told so by
  // this variable, WebKitGTK by the second (its GPU buffer path leaves the
  // window blank where no GPU driver serves it, as on virtual displays).
  for (const auto& [name, value] : {std::pair{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--disable-gpu"},
                                    std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}) {
    if (::setenv(name, value, 1) != 0) fail(std::string("failed to set environment variable `") + name + "`");
  }

  // Before the LAN server sizes its slots by it. The children the program starts get the
  // limit it was started with.
  if (auto raised = raise_open_file_limit(); !raised) std::cerr << raised.error() << std::endl;

  migrate_legacy_config(config_dir());

  AppState state = AppState::create(0);
  if (auto lan = start_lan_listener(state); !lan) fail("failed to start LAN transfer server: " + lan.error());

  const auto& identifier = app_config()["identifier"].get_ref<const std::string&>();
  std::optional<InstanceGuard> guard = claim_or_hand_over(identifier);
  // Only the one instance may remove temporaries: another's could be in use.
  if (guard) remove_state_file_leftovers(config_dir());
  // The folders that earlier runs received uploads into are swept again for partials left there.
  if (guard) state.partial_sweeper->remember_folders_in(config_dir() / kSweptFoldersFile);

  auto context = build_context_on_large_stack();
  if (!context) fail("failed to build the application context: " + context.error());

  if (!gtk_init_check(nullptr, nullptr))
    fail("failed to run desktop client: cannot open display " + std::string(g_getenv("DISPLAY") ?: "(DISPLAY is not set)"));

  const char* webdriver = std::getenv(kWebDriverVariable);
  DesktopShell shell(context.value(), state, webdriver && std::string_view(webdriver) == "1");
  if (const Status built = shell.build(); !built) fail(built.error());
  shell.setup_tray(instance_dir());
  if (guard) shell.watch_second_launches(guard->listener.get());
  gtk_main();
  return 0;
}

}  // namespace
}  // namespace palomir

int main() { return palomir::run(); }
