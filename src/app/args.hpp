// Reading command arguments by key and kind. Each kind yields its value or the
// argument error text that rejects the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/invocation.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "progress/progress_channel.hpp"

namespace palomir {

// The prefix of a channel reference as the page writes it.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string command_not_found_text(std::string_view name);

// A call's arguments as its command reads them. Each key is read once, and a text is
// moved out of the payload as it is read: a file's Base64 can be tens of megabytes.
struct ArgContext {
  std::string_view command;
  Payload& payload;
  Host& host;
};

namespace arg {

struct Text {
  std::string_view key;
  using type = std::string;
};
struct OptText {
  std::string_view key;
  using type = std::optional<std::string>;
};
struct U64 {
  std::string_view key;
  using type = std::uint64_t;
};
struct OptU64 {
  std::string_view key;
  using type = std::optional<std::uint64_t>;
};
struct OptBool {
  std::string_view key;
  using type = std::optional<bool>;
};
struct Bytes {
  std::string_view key;
  using type = std::vector<std::uint8_t>;
};
struct Channel {
  std::string_view key;
  using type = ProgressChannel;
};
// A channel the caller may leave out (absent or null), for a command whose progress is
// reported only to a caller that asks for it.
struct OptChannel {
  std::string_view key;
  using type = std::optional<ProgressChannel>;
};
// A record read by its own reader, which returns the reader's error text.
template <class T>
struct Record {
  std::string_view key;
  Result<T> (*read)(const Json&);
  using type = T;
};

}  // namespace arg

// Shared steps of every kind: find the key (absent and raw-body errors).
// Returns null when the key is absent, or the error.
Result<Json*> find_arg(const ArgContext& ctx, std::string_view key);
std::string arg_error(const ArgContext& ctx, std::string_view key, std::string_view reason);

Result<std::string> read_arg(const ArgContext& ctx, const arg::Text& spec);
Result<std::optional<std::string>> read_arg(const ArgContext& ctx, const arg::OptText& spec);
Result<std::uint64_t> read_arg(const ArgContext& ctx, const arg::U64& spec);
Result<std::optional<std::uint64_t>> read_arg(const ArgContext& ctx, const arg::OptU64& spec);
Result<std::optional<bool>> read_arg(const ArgContext& ctx, const arg::OptBool& spec);
Result<std::vector<std::uint8_t>> read_arg(const ArgContext& ctx, const arg::Bytes& spec);
Result<ProgressChannel> read_arg(const ArgContext& ctx, const arg::Channel& spec);
Result<std::optional<ProgressChannel>> read_arg(const ArgContext& ctx, const arg::OptChannel& spec);

template <class T>
Result<T> read_arg(const ArgContext& ctx, const arg::Record<T>& spec) {
  TRY_ASSIGN(Json* value, find_arg(ctx, spec.key));
  if (!value) return Error{arg_error(ctx, spec.key, "command " + std::string(ctx.command) +
                                                        " missing required key " +
                                                        std::string(spec.key))};
  auto record = spec.read(*value);
  if (!record) return Error{arg_error(ctx, spec.key, record.error())};
  return record;
}

}  // namespace palomir
