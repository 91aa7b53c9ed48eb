#pragma once
// The one reader of JSON text that comes from outside the program: files,
// page messages, messages of a second launch, downloaded manifests. It refuses
// what the general parser would quietly resolve (a number that does not fit a
// double, a byte-order mark, anything after the value) and bounds what a
// hostile text can cost: nesting deeper than a few hundred levels and texts
// far larger than any real one are refused before a value is built, so no
// recursive walk over the result (copy, dump, comparison) can exhaust the
// stack. A key repeated within one object is not an error here: it is
// reported, and the reader of each record decides what a repeat means to it.
// Integer and fraction literals keep their own JSON types (a literal 2.0
// stays a float), so typed readers can refuse a fraction where a whole number
// is required.
#include "base/json.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Deeper nesting is refused, so readers and writers that walk a value
// recursively never meet an input that exhausts the stack.
inline constexpr std::size_t kMaxStrictJsonDepth = 512;
// Longer texts are refused before parsing. Far above any file or message the
// program writes (settings of a megabyte or more still read), low enough that
// a hostile text cannot make the program build a value of gigabytes.
inline constexpr std::size_t kMaxJsonTextBytes = std::size_t{64} * 1024 * 1024;

// Where a member sits: the object keys and array indices (as decimal text)
// from the root down to it.
using JsonPath = std::vector<std::string>;

struct StrictJson {
    Json value;
    // Each key met again within one object, as the path of its member, once
    // per repeat (an inner object's before those of the objects around it).
    // The member keeps the place of the key's first occurrence and the value
    // of its last, as JavaScript's JSON.parse does.
    std::vector<JsonPath> repeated_keys;
};

// Parses exactly one JSON value, with nothing but JSON white space around it.
// Strings must be valid UTF-8.
Result<StrictJson> parse_strict_json(std::string_view text);

// The same for records that take no key twice: a repeat fails with
// "duplicate field `<key>`" (the first one met).
Result<Json> parse_strict_json_without_repeats(std::string_view text);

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
