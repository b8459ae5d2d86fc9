// An in-process host and responder for calling the dispatcher directly.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/invocation.hpp"

namespace palomir::test {

class FakeHost : public Host {
 public:
  bool send_channel(std::uint64_t id, const Json& message) override;
  void emit_event(std::string_view name, const Json& payload) override;
  std::vector<Json> channel(std::uint64_t id);
  std::vector<std::pair<std::string, Json>> events();
  bool deliver = true;

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::vector<Json>> channels_;
  std::vector<std::pair<std::string, Json>> events_;
};

// The outcome of one call: a value or a rejection text.
struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

// Calls commands through a real dispatcher and waits for each answer.
class CommandRunner {
 public:
  explicit CommandRunner(std::vector<Command> table = build_command_table());
  Answer call(const std::string& name, Payload payload = Json::object());
  AppState state = AppState::create(0);
  FakeHost host;

 private:
  Dispatcher dispatcher_;
};

}  // namespace palomir::test
