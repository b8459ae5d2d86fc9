#include "base/json.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/large_buffers.hpp"
#include "base/utf8.hpp"

namespace palomir {
namespace {

struct DuplicateKey {
  std::string key;
};

std::string format_float(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
  }
  return Json(v).dump();
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + dump_compact(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

namespace {

// Strings of at least this many bytes of printable ASCII without escapes (a file's
// Base64) are taken out of the text before it is parsed and put back whole: the parser
// reads a string a byte at a time, some 60 MB/s, a copy moves gigabytes a second.
constexpr std::size_t kLiftedStringBytes = 64 * 1024;
// What stands in a lifted string's place: a value no JSON text can hold but as an escape.
constexpr std::string_view kLiftedMark = "\x01palomir-lifted";
constexpr std::string_view kLiftedMarkJson = "\"\\u0001palomir-lifted\"";

// The text with its long plain string values replaced by the mark, and those strings in
// order; nothing when there is none. A key is never lifted.
struct LiftedText {
  std::string text;
  std::vector<std::string_view> strings;
};

std::optional<LiftedText> lift_long_strings(std::string_view text) {
  LiftedText out;
  std::size_t copied_to = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    const std::size_t start = i + 1;
    bool plain = true;
    for (i = start; i < text.size() && text[i] != '"'; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\\') {
        plain = false;
        ++i;
      } else if (c < 0x20 || c > 0x7E) {
        plain = false;
      }
    }
    if (i >= text.size()) break;  // unterminated: left for the parser to report
    if (!plain || i - start < kLiftedStringBytes) continue;
    const std::size_t after = text.find_first_not_of(" \t\r\n", i + 1);
    if (after != std::string_view::npos && text[after] == ':') continue;
    out.text.append(text, copied_to, start - 1 - copied_to);
    out.text += kLiftedMarkJson;
    out.strings.push_back(text.substr(start, i - start));
    copied_to = i + 1;
  }
  if (out.strings.empty()) return std::nullopt;
  out.text.append(text, copied_to);
  return out;
}

Result<Json> parse_json_text_as_is(std::string_view text, const std::vector<std::string_view>& lifted = {}) {
  std::vector<std::set<std::string>> open_objects;
  std::size_t marks = 0;
  auto watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::value && !lifted.empty() && parsed.is_string() &&
        parsed.get_ref<const std::string&>() == kLiftedMark) {
      if (marks < lifted.size()) parsed = copy_large_text(lifted[marks]);
      ++marks;
      return true;
    }
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey{parsed.get<std::string>()};
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch_keys);
    // The text held the mark itself: the strings may have gone to the wrong places.
    if (marks != lifted.size()) return Error{"lifted strings out of place"};
    return value;
  } catch (const DuplicateKey& dup) {
    return Error{"duplicate field `" + dup.key + "`"};
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace

Result<Json> parse_json_text(std::string_view text) {
  // nlohmann skips a byte-order mark silently; a state file that starts with one
  // is not JSON text and must read as invalid.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error{"expected value at line 1 column 1"};
  if (const std::optional<LiftedText> lifted = lift_long_strings(text)) {
    if (auto parsed = parse_json_text_as_is(lifted->text, lifted->strings)) return parsed;
    // Failed, or the mark was there: the text as it is gives the parser's own answer.
  }
  return parse_json_text_as_is(text);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  // Bytes that are not UTF-8 are replaced the way the serialiser does it.
  if (!utf8::is_valid(text)) {
    out += dump_compact(Json(std::string(text)));
    return;
  }
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04x", c);
        out += code;
      }
    }
  }
  out.append(text, plain_from);
  out += '"';
}

}  // namespace palomir
