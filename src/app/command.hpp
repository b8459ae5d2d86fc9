// How one command is described: its name, where it runs, and a handler built
// from the argument kinds in reading order and a body. The builders read the
// arguments in order, stop at the first that fails, and answer exactly once.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/invocation.hpp"
#include "app/task_runtime.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace palomir {

enum class Runs {
  Loop,     // on the event-loop thread, answered before dispatch returns
  OffLoop,  // arguments read on the loop, body run on the blocking pool
  Async,    // a task reads the arguments and hands long work to the blocking pool
};

struct CommandContext {
  AppState& state;
  Host& host;
  TaskRuntime& runtime;
};

struct Command {
  std::string_view name;
  Runs runs;
  std::function<void(std::shared_ptr<Invocation>, CommandContext&)> handle;
};

// Long work handed to the blocking pool; values are moved into it.
using BlockingJob = std::function<Result<Json>()>;
// The same for work whose answer is written straight to JSON text.
using BlockingTextJob = std::function<Result<JsonText>()>;

// The text of a body that failed by throwing rather than by returning an error.
inline constexpr std::string_view kCommandCrashed = "命令执行异常结束：";

namespace detail {

template <class... Specs>
Result<std::tuple<typename Specs::type...>> read_args(const ArgContext& ctx,
                                                      const Specs&... specs) {
  std::tuple<std::optional<typename Specs::type>...> values;
  std::optional<Error> failure;
  auto read_one = [&]<std::size_t I>(const auto& spec) {
    if (failure) return;
    auto r = read_arg(ctx, spec);
    if (!r) {
      failure = std::move(r).take_error();
    } else {
      std::get<I>(values).emplace(std::move(r).take());
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (read_one.template operator()<I>(specs), ...);
  }(std::index_sequence_for<Specs...>{});
  if (failure) return std::move(*failure);
  return std::apply([](auto&&... v) { return std::tuple<typename Specs::type...>(std::move(*v)...); },
                    std::move(values));
}

inline void answer(Responder& responder, const Result<Json>& outcome) {
  if (outcome) {
    responder.resolve(outcome.value());
  } else {
    responder.reject(outcome.error());
  }
}

inline void answer(Responder& responder, Result<JsonText> outcome) {
  if (outcome) {
    responder.resolve_text(std::move(outcome).take());
  } else {
    responder.reject(outcome.error());
  }
}

// Runs fn, turning an escaping exception into a failure with `prefix`.
template <class Fn>
auto catch_crash(std::string_view prefix, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return Error{std::string(prefix) + e.what()};
  } catch (...) {
    return Error{std::string(prefix) + "unknown failure"};
  }
}

}  // namespace detail

// A command answered on the event-loop thread. body(ctx, values...) -> Result<Json>.
template <class Body, class... Specs>
Command loop_command(std::string_view name, Body body, Specs... specs) {
  return {name, Runs::Loop, [=](std::shared_ptr<Invocation> inv, CommandContext& ctx) {
            const ArgContext actx{name, inv->payload, ctx.host};
            auto args = detail::read_args(actx, specs...);
            if (!args) return inv->responder->reject(args.error());
            detail::answer(*inv->responder, detail::catch_crash(kCommandCrashed, [&]() -> Result<Json> {
              return std::apply([&](auto&&... v) { return body(ctx, std::move(v)...); },
                                std::move(args).take());
            }));
          }};
}

// A command whose arguments are read on the loop and whose body runs on the
// blocking pool. body(ctx, values...) -> Result<Json>.
template <class Body, class... Specs>
Command off_loop_command(std::string_view name, Body body, Specs... specs) {
  return {name, Runs::OffLoop, [=](std::shared_ptr<Invocation> inv, CommandContext& ctx) {
            const ArgContext actx{name, inv->payload, ctx.host};
            auto args = detail::read_args(actx, specs...);
            if (!args) return inv->responder->reject(args.error());
            auto values = std::make_shared<std::tuple<typename Specs::type...>>(std::move(args).take());
            CommandContext* c = &ctx;
            ctx.runtime.spawn_blocking([=] {
              detail::answer(*inv->responder, detail::catch_crash(kCommandCrashed, [&]() -> Result<Json> {
                return std::apply([&](auto&&... v) { return body(*c, std::move(v)...); },
                                  std::move(*values));
              }));
            });
          }};
}

// An asynchronous command. The task reads the arguments and runs
// prepare(ctx, values...) -> Result<BlockingJob> (or Result<BlockingTextJob>);
// the job then runs on the blocking pool. A job that does not finish normally is reported as
// `join_failure_prefix` followed by the description of the failure.
template <class Prepare, class... Specs>
Command async_command(std::string_view name, std::string_view join_failure_prefix,
                      Prepare prepare, Specs... specs) {
  return {name, Runs::Async, [=](std::shared_ptr<Invocation> inv, CommandContext& ctx) {
            CommandContext* c = &ctx;
            ctx.runtime.spawn([=] {
              const ArgContext actx{name, inv->payload, c->host};
              auto args = detail::read_args(actx, specs...);
              if (!args) return inv->responder->reject(args.error());
              using Job = std::invoke_result_t<Prepare, CommandContext&, typename Specs::type...>;
              auto job = detail::catch_crash(kCommandCrashed, [&]() -> Job {
                return std::apply([&](auto&&... v) { return prepare(*c, std::move(v)...); },
                                  std::move(args).take());
              });
              if (!job) return inv->responder->reject(job.error());
              c->runtime.spawn_blocking([inv, work = std::move(job).take(), join_failure_prefix, name] {
                const std::string prefix = std::string(join_failure_prefix) + "task `" +
                                           std::string(name) + "` panicked: ";
                detail::answer(*inv->responder, detail::catch_crash(prefix, work));
              });
            });
          }};
}

}  // namespace palomir
