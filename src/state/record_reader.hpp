// The one reading rule of every persisted record: an object read by key (keys
// matched exactly, unknown keys skipped, every key required) or an array of the
// field values in declaration order.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace palomir {

// Where the JSON came from: an argument value or a state file's text. They
// differ only in how an overlong array is reported.
enum class JsonSource { Value, Text };

template <class Rec>
struct FieldDef {
  std::string_view key;
  Status (*read)(Rec&, const Json&, JsonSource);
};

template <class Rec, std::string Rec::*Member>
Status text_field(Rec& rec, const Json& v, JsonSource) {
  if (!v.is_string()) return Error{invalid_type(v, "a string")};
  rec.*Member = v.get<std::string>();
  return {};
}

template <class Rec, bool Rec::*Member>
Status flag_field(Rec& rec, const Json& v, JsonSource) {
  if (!v.is_boolean()) return Error{invalid_type(v, "a boolean")};
  rec.*Member = v.get<bool>();
  return {};
}

template <class Rec, class Elem, std::vector<Elem> Rec::*Member,
          Result<Elem> (*ReadElem)(const Json&, JsonSource)>
Status list_field(Rec& rec, const Json& v, JsonSource source) {
  if (!v.is_array()) return Error{invalid_type(v, "a sequence")};
  std::vector<Elem> out;
  out.reserve(v.size());
  for (const Json& el : v) {
    auto e = ReadElem(el, source);
    if (!e) return std::move(e).take_error();
    out.push_back(std::move(e).take());
  }
  rec.*Member = std::move(out);
  return {};
}

template <class Rec, std::size_t N>
Result<Rec> read_record(const Json& v, JsonSource source, std::string_view name,
                        const std::array<FieldDef<Rec>, N>& fields) {
  const std::string expected = "struct " + std::string(name);
  Rec rec{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : v.items()) {
      std::size_t i = 0;
      while (i < N && fields[i].key != key) ++i;
      if (i == N) continue;  // an unknown key is skipped with its value
      if (seen[i]) return Error{"duplicate field `" + std::string(key) + "`"};
      seen[i] = true;
      TRY(fields[i].read(rec, value, source));
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i]) return Error{"missing field `" + std::string(fields[i].key) + "`"};
    return rec;
  }
  if (v.is_array()) {
    const std::string with_count = expected + " with " + std::to_string(N) + " elements";
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= v.size())
        return Error{"invalid length " + std::to_string(v.size()) + ", expected " + with_count};
      TRY(fields[i].read(rec, v[i], source));
    }
    if (v.size() > N) {
      if (source == JsonSource::Text) return Error{"trailing characters"};
      return Error{"invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"};
    }
    return rec;
  }
  return Error{invalid_type(v, expected)};
}

// Parses a state file's text and reads one record from it.
template <class Rec>
Result<Rec> read_record_text(std::string_view text, Result<Rec> (*read)(const Json&, JsonSource)) {
  TRY_ASSIGN(Json value, parse_json_text(text));
  return read(value, JsonSource::Text);
}

}  // namespace palomir
