/*
 * Records what commands send to channels and events, and turns the dispatcher's answer through a
 * responder into a plain return value. CommandRunner::call puts a promise on its stack, hands the
 * dispatcher a PromiseResponder for it and waits on the future. The recorded lists are behind one
 * mutex and are handed out as copies.
 */
#include "support/fake_host.hpp"

#include <future>

namespace palomir::test {

bool FakeHost::send_channel(std::uint64_t id, const Json& message) {
  std::lock_guard lock(mutex_);
  // With deliver off, the message is dropped and the sender is told so by false.
  if (!deliver) return false;
  channels_[id].push_back(message);
  return true;
}

void FakeHost::emit_event(std::string_view name, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(name), payload);
}

std::vector<Json> FakeHost::channel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return channels_[id];
}

std::vector<std::pair<std::string, Json>> FakeHost::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

namespace {

class PromiseResponder : public Responder {
 public:
  explicit PromiseResponder(std::promise<Answer>& p) : promise_(p) {}
  void resolve(const Json& value) override { settle({true, value, {}}); }
  // Read back as a tree, so that tests see every answer the same way.
  void resolve_text(JsonText value) override {
    auto parsed = parse_json_text(value.text);
    settle(parsed ? Answer{true, std::move(parsed).take(), {}}
                  : Answer{false, {}, "answer is not JSON: " + parsed.error()});
  }
  void reject(const std::string& text) override { settle({false, {}, text}); }

 private:
  void settle(Answer a) {
    // A command must answer once; a second answer throws here, before the promise is touched.
    if (answered_) throw std::logic_error("answered twice");
    answered_ = true;
    promise_.set_value(std::move(a));
  }
  std::promise<Answer>& promise_;
  bool answered_ = false;
};

}  // namespace

CommandRunner::CommandRunner(std::vector<Command> table)
    : dispatcher_(std::move(table), state, host, shared_runtime()) {}

Answer CommandRunner::call(const std::string& name, Payload payload) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  // The responder refers to the promise on this stack, so get() below waits, without a time limit,
  // until an answer has settled it.
  dispatcher_.invoke(Invocation{name, std::move(payload), std::make_unique<PromiseResponder>(promise)});
  return future.get();
}

}  // namespace palomir::test
