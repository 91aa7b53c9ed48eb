#pragma once
// A JSON reader for the files the program owns, stricter than the general one:
// a repeated key in one object, a number that does not fit a double, a
// byte-order mark and anything after the value are errors instead of being
// quietly resolved, so a damaged or hand-edited file is noticed rather than
// half-understood. Integer and fraction literals keep their own JSON types
// (a literal 2.0 stays a float), so typed readers can refuse a fraction where
// a whole number is required.
#include "base/json.hpp"
#include "base/result.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

// Deeper nesting is refused, so readers and writers that walk a value
// recursively never meet an input that exhausts the stack.
inline constexpr std::size_t kMaxStrictJsonDepth = 512;

// Parses exactly one JSON value, with nothing but JSON white space around it.
// Strings must be valid UTF-8. A repeated key fails with "duplicate field `key`".
Result<Json> parse_strict_json(std::string_view text);

// As above, except that an object held under one of `map_members` (a member
// name, at any depth) is a map rather than a record: a key it repeats replaces
// the earlier entry instead of failing.
Result<Json> parse_strict_json(std::string_view text, std::initializer_list<std::string_view> map_members);

// The text without one leading UTF-8 byte-order mark, for callers that accept
// files saved by editors that add one.
std::string_view skip_utf8_bom(std::string_view text);

// How a typed reader names what it found: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// "invalid type: <found>, expected <expected>", the wording of every typed
// reader's type error.
std::string invalid_type(const Json& found, std::string_view expected);

}  // namespace base
