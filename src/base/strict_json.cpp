#include "base/strict_json.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace base {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Builds the value while parsing. Only the innermost open container ever grows,
// so the pointers into enclosing containers stay valid until they are closed.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t&) { return refuse("binary values are not JSON text"); }

    explicit StrictBuilder(std::initializer_list<std::string_view> map_members = {}) : map_members_(map_members) {}

    bool start_object(std::size_t) {
        // Whether this object is a map: the member holding it is named as one.
        const bool is_map = !open_.empty() && open_.back()->is_object() &&
                            std::find(map_members_.begin(), map_members_.end(), last_key_) != map_members_.end();
        if (!open(Json::object())) return false;
        maps_.back() = is_map;
        return true;
    }
    bool key(string_t& name) {
        if (!keys_.back().insert(name).second && !maps_.back()) return refuse("duplicate field `" + name + "`");
        last_key_ = name;
        pending_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() { return close(); }

    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return refuse(error.what());
    }

    Json take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    bool refuse(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    // Places a value where the grammar expects it and answers where it now lives.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& top = *open_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        *pending_ = std::move(value);
        return pending_;
    }

    bool put(Json value) {
        place(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (open_.size() >= kMaxStrictJsonDepth) {
            return refuse("JSON nesting deeper than " + std::to_string(kMaxStrictJsonDepth) + " levels");
        }
        open_.push_back(place(std::move(container)));
        keys_.emplace_back();
        maps_.push_back(false);
        return true;
    }

    bool close() {
        open_.pop_back();
        keys_.pop_back();
        maps_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Json*> open_;
    // The keys met so far in each open container (always empty for arrays).
    std::vector<std::unordered_set<std::string>> keys_;
    Json* pending_ = nullptr;
    std::string error_;
    std::vector<std::string_view> map_members_;
    // Per open container: a map whose repeated keys replace earlier entries.
    std::vector<bool> maps_;
    std::string last_key_;
};

std::string dump_lenient(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Result<Json> parse_strict_json(std::string_view text) { return parse_strict_json(text, {}); }

Result<Json> parse_strict_json(std::string_view text, std::initializer_list<std::string_view> map_members) {
    // The general parser skips a byte-order mark silently; here it is the caller's choice.
    if (text.starts_with(kUtf8Bom)) return fail("byte-order mark before the JSON value");
    StrictBuilder builder(map_members);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
    if (!parsed) {
        return fail(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
    }
    return builder.take_root();
}

std::string_view skip_utf8_bom(std::string_view text) {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    return text;
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + dump_lenient(value) + "`";
        case Json::value_t::number_float: return "floating point `" + dump_lenient(value) + "`";
        case Json::value_t::string: return "string " + dump_lenient(value);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "bytes";
        case Json::value_t::discarded: return "discarded value";
    }
    return "unknown value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    std::string text = "invalid type: " + describe_json_value(found) + ", expected ";
    text.append(expected);
    return text;
}

}  // namespace base
