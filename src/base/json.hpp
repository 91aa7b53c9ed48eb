#pragma once
// JSON values of the program: nlohmann::json, ordered where a record fixes the
// order of its keys.
#include <nlohmann/json.hpp>

#include "base/result.hpp"

#include <string>

namespace base {

using Json = nlohmann::ordered_json;

// Compact text (no spaces, no line breaks), as replies and events carry it.
// Invalid UTF-8 in strings is an error, not a silent replacement.
Result<std::string> to_compact_json(const Json& value);

// Parses one JSON text from anywhere (a message, a manifest, a file) with the
// bounds of parse_strict_json: too deep or too long a text is an error before
// any value is built. A leading byte-order mark is skipped and a repeated key
// keeps its last value. The error is the parser's description.
Result<Json> parse_json(std::string_view text);

// "string", "integer", ... for messages that say what was found.
std::string json_type_name(const Json& value);

}  // namespace base
