#include "base/json.hpp"

#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>
#include <vector>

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

Result<Json> parse_json_text(std::string_view text) {
  // nlohmann skips a byte-order mark silently; a state file that starts with one
  // is not JSON text and must read as invalid.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error{"expected value at line 1 column 1"};
  std::vector<std::set<std::string>> open_objects;
  auto watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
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
    return Json::parse(text.begin(), text.end(), watch_keys);
  } catch (const DuplicateKey& dup) {
    return Error{"duplicate field `" + dup.key + "`"};
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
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
