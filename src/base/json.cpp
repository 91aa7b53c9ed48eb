/*
 * Turns JSON values into text and back, reporting failures as error results: the library's
 * exceptions are caught when writing, and the strict reader's errors are passed on when reading.
 */
#include "base/json.hpp"

#include "base/strict_json.hpp"

namespace base {

// An indent of -1 keeps the text on one line. The strict handler throws on invalid UTF-8, which
// the catch turns into an error.
Result<std::string> to_compact_json(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

Result<Json> parse_json(std::string_view text) {
    auto parsed = parse_strict_json(skip_utf8_bom(text));
    if (!parsed) return fail(parsed.error());
    return std::move(parsed->value);
}

std::string json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::number_integer: return "integer";
        // The library stores 5 as unsigned and -5 as signed; both are named alike.
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "bytes";
        case Json::value_t::discarded: return "discarded";
    }
    return "unknown";
}

}  // namespace base
