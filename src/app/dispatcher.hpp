// The dispatcher: finds a command by its exact name and lets it answer.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command.hpp"

namespace palomir {

class Dispatcher {
 public:
  // Every command name is 8 to 31 bytes long; any other length is unknown at once.
  static constexpr std::size_t kMinNameBytes = 8;
  static constexpr std::size_t kMaxNameBytes = 31;

  Dispatcher(std::vector<Command> table, AppState& state, Host& host, TaskRuntime& runtime);

  // Answers the call through its responder: directly for loop commands, from a
  // task or a blocking job for the others. An unknown name is rejected with
  // the not-found text naming it.
  void invoke(Invocation invocation);

  bool knows(std::string_view name) const;

 private:
  const Command* find(std::string_view name) const;

  std::vector<Command> table_;
  std::unordered_map<std::string_view, const Command*> by_name_;
  CommandContext context_;
};

}  // namespace palomir
