// One running program per user: the first launch holds a lock file and listens
// on a Unix socket beside it; a later launch finds the lock taken, asks the
// first through the socket to bring its window forward, and ends. Plain files
// and sockets, so no D-Bus session is needed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace palomir {

enum class InstanceRole {
  Primary,    // this process holds the lock and listens
  Secondary,  // another process holds it
};

struct InstanceGuard {
  InstanceRole role = InstanceRole::Primary;
  unique_fd lock;      // held for the life of the primary
  unique_fd listener;  // non-blocking listening socket of the primary
  std::filesystem::path socket_path;
};

// The folder for the lock and the socket: $XDG_RUNTIME_DIR when set, else the
// configuration folder.
std::filesystem::path instance_dir();

// Takes the lock `<dir>/<name>.lock` or finds it held. The primary's socket is
// `<dir>/<name>.sock`. Fails when the lock file cannot be opened or the socket
// cannot be bound.
Result<InstanceGuard> claim_single_instance(const std::filesystem::path& dir, std::string_view name);

// The second launch's hand-over: connects to the primary and waits for its
// acknowledgement, retrying while the primary is still starting.
Status ask_primary_to_show(const std::filesystem::path& socket_path,
                           std::chrono::milliseconds patience);

// The primary's side of one hand-over, called when the listener is readable:
// accepts every waiting connection and acknowledges it. Answers how many
// requests were taken (each means "show the window").
int take_show_requests(int listener);

}  // namespace palomir
