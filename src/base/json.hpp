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

// Parses one JSON text; the error is the parser's description.
Result<Json> parse_json(std::string_view text);

// "string", "integer", ... for messages that say what was found.
std::string json_type_name(const Json& value);

}  // namespace base
