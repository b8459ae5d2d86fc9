// JSON as the program reads and writes it: key order is kept, state files are
// read strictly (a repeated key is an error) and written with a two-space indent.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

using Json = nlohmann::ordered_json;

// What a value is, in the words of the reader's type errors: "null",
// "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"a\"",
// "sequence", "map".
std::string describe_json(const Json& value);

// "invalid type: <what was found>, expected <expected>".
std::string invalid_type(const Json& found, std::string_view expected);

// Parses one JSON document with only JSON white space around it. A key that
// repeats within one object fails with "duplicate field `key`".
Result<Json> parse_json_text(std::string_view text);

// Compact (no white space) and pretty (two-space indent) forms. Strings escape
// only the quotation mark, the reverse solidus and control characters.
std::string dump_compact(const Json& value);
std::string dump_pretty(const Json& value);

// A value already written as compact JSON, byte for byte as dump_compact would
// write it: long answers are cheaper to write straight than to build as a tree.
struct JsonText {
  std::string text;
};

// Appends `text` as a JSON string exactly as dump_compact writes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace palomir
