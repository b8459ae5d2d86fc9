/*
 * Reads the typed arguments of a command out of its JSON payload. Each read_arg overload picks a
 * converter and passes it to read_required or read_optional, which look the key up with find_arg
 * and wrap a converter's complaint with the key and command name. The channel overloads first read
 * text this way and then turn it into a channel.
 */
#include "app/args.hpp"

#include "base/ascii.hpp"


namespace palomir {
namespace {

std::string missing_key_reason(const ArgContext& ctx, std::string_view key) {
  return "command " + std::string(ctx.command) + " missing required key " + std::string(key);
}

// An integer JSON value that is not negative (parsed text stores those as
// unsigned, values built in code may hold them signed).
bool is_non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

Result<std::uint64_t> to_u64(const Json& v) {
  if (is_non_negative_integer(v)) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return Error{"invalid value: " + describe_json(v) + ", expected u64"};
  return Error{invalid_type(v, "u64")};
}

// Only an absent key counts as missing. A null that is present goes to `read`, and the converters
// used here refuse it as a wrong type.
template <class T, class Read>
Result<T> read_required(const ArgContext& ctx, std::string_view key, Read read) {
  TRY_ASSIGN(Json* value, find_arg(ctx, key));
  if (!value) return Error{arg_error(ctx, key, missing_key_reason(ctx, key))};
  auto out = read(*value);
  if (!out) return Error{arg_error(ctx, key, out.error())};
  return out;
}

// An absent key and an explicit null both give an empty optional, but a value of the wrong type is
// still an error.
template <class T, class Read>
Result<std::optional<T>> read_optional(const ArgContext& ctx, std::string_view key, Read read) {
  TRY_ASSIGN(Json* value, find_arg(ctx, key));
  if (!value || value->is_null()) return std::optional<T>{};
  auto out = read(*value);
  if (!out) return Error{arg_error(ctx, key, out.error())};
  return std::optional<T>{std::move(out).take()};
}

// Moves the string out of the payload to spare a copy, so the same text key must not be read a
// second time.
Result<std::string> to_text(Json& v) {
  if (v.is_string()) return std::move(v.get_ref<std::string&>());
  return Error{invalid_type(v, "a string")};
}

// A channel-format error is the shell's own text alone, not wrapped as an argument error.
Result<ProgressChannel> to_channel(const ArgContext& ctx, const std::string& text) {
  // The prefix is tested before it is cut off, so substr never starts past the end. A missing
  // prefix and an ID that does not parse both leave `id` empty and share one error.
  const std::optional<std::uint64_t> id =
      text.starts_with(kChannelPrefix)
          ? ascii::parse_decimal_u64(std::string_view(text).substr(kChannelPrefix.size()))
          : std::nullopt;
  if (!id)
    return Error{"invalid channel value `" + text + "`, expected a string in the `" +
                 std::string(kChannelPrefix) + "ID` format"};
  return ProgressChannel(&ctx.host, *id);
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string arg_error(const ArgContext& ctx, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(ctx.command) +
         "`: " + std::string(reason);
}

// Has three outcomes: an error for a bytes payload, a null pointer when the key is absent, or a
// pointer into the payload itself. That pointer is not owned and lets the converter change the
// value in place.
Result<Json*> find_arg(const ArgContext& ctx, std::string_view key) {
  if (std::holds_alternative<RawBody>(ctx.payload))
    return Error{arg_error(ctx, key,
                           "command " + std::string(ctx.command) + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload")};
  Json& obj = std::get<Json>(ctx.payload);
  // A payload that is not an object counts as having no keys, so optional arguments come out empty
  // and required ones report a missing key.
  if (!obj.is_object()) return static_cast<Json*>(nullptr);
  const auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

Result<std::string> read_arg(const ArgContext& ctx, const arg::Text& spec) {
  return read_required<std::string>(ctx, spec.key, to_text);
}

Result<std::optional<std::string>> read_arg(const ArgContext& ctx, const arg::OptText& spec) {
  return read_optional<std::string>(ctx, spec.key, to_text);
}

Result<std::uint64_t> read_arg(const ArgContext& ctx, const arg::U64& spec) {
  return read_required<std::uint64_t>(ctx, spec.key, to_u64);
}

Result<std::optional<std::uint64_t>> read_arg(const ArgContext& ctx, const arg::OptU64& spec) {
  return read_optional<std::uint64_t>(ctx, spec.key, to_u64);
}

Result<std::optional<bool>> read_arg(const ArgContext& ctx, const arg::OptBool& spec) {
  return read_optional<bool>(ctx, spec.key, [](const Json& v) -> Result<bool> {
    if (v.is_boolean()) return v.get<bool>();
    return Error{invalid_type(v, "a boolean")};
  });
}

// Takes a JSON array with one number per byte and fails at the first bad element, returning none
// of the bytes before it.
Result<std::vector<std::uint8_t>> read_arg(const ArgContext& ctx, const arg::Bytes& spec) {
  return read_required<std::vector<std::uint8_t>>(
      ctx, spec.key, [](const Json& v) -> Result<std::vector<std::uint8_t>> {
        if (!v.is_array()) return Error{invalid_type(v, "a sequence")};
        std::vector<std::uint8_t> out;
        out.reserve(v.size());
        for (const Json& el : v) {
          // The sign and range are tested before narrowing, so 255 is stored while 256 and -1 fall
          // to the "invalid value" branch; 1.5 is reported as a wrong type.
          if (is_non_negative_integer(el) && el.get<std::uint64_t>() <= 255) {
            out.push_back(static_cast<std::uint8_t>(el.get<std::uint64_t>()));
          } else if (el.is_number_integer()) {
            return Error{"invalid value: " + describe_json(el) + ", expected u8"};
          } else {
            return Error{invalid_type(el, "u8")};
          }
        }
        return out;
      });
}

// A missing or non-text value is reported by the text read as an argument error; only the format
// is left for to_channel to judge.
Result<ProgressChannel> read_arg(const ArgContext& ctx, const arg::Channel& spec) {
  TRY_ASSIGN(std::string text, read_arg(ctx, arg::Text{spec.key}));
  return to_channel(ctx, text);
}

Result<std::optional<ProgressChannel>> read_arg(const ArgContext& ctx, const arg::OptChannel& spec) {
  TRY_ASSIGN(std::optional<std::string> text, read_arg(ctx, arg::OptText{spec.key}));
  // Absent or null means no channel, but text that is present must have the right format.
  if (!text) return std::optional<ProgressChannel>{};
  TRY_ASSIGN(ProgressChannel channel, to_channel(ctx, *text));
  return std::optional<ProgressChannel>{channel};
}

}  // namespace palomir
