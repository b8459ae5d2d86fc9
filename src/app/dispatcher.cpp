/*
 * Looks a call's name up in an index over the command table and lets the command found answer, or
 * rejects the call through its own responder.
 */
#include "app/dispatcher.hpp"

namespace palomir {

Dispatcher::Dispatcher(std::vector<Command> table, AppState& state, Host& host,
                       TaskRuntime& runtime)
    : table_(std::move(table)), context_{state, host, runtime} {
  // The index points into table_, so the table must not change afterwards. If two entries share a
  // name, emplace keeps the first.
  for (const Command& c : table_) by_name_.emplace(c.name, &c);
}

const Command* Dispatcher::find(std::string_view name) const {
  if (name.size() < kMinNameBytes || name.size() > kMaxNameBytes) return nullptr;
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

bool Dispatcher::knows(std::string_view name) const { return find(name) != nullptr; }

void Dispatcher::invoke(Invocation invocation) {
  const Command* command = find(invocation.name);
  if (!command) return invocation.responder->reject(command_not_found_text(invocation.name));
  command->handle(std::make_shared<Invocation>(std::move(invocation)), context_);
}

}  // namespace palomir
