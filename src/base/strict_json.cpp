#include "base/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace base {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Builds the value while parsing, one frame per open container; a container
// moves into its parent when it closes. Members of an object are appended to
// its storage as they come, and repeated keys are looked for once, when the
// object closes, through a hash of its keys: an object of n keys costs O(n)
// rather than the ordered map's O(n^2) lookups.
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

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool key(string_t& name) {
        members_of(frames_.back()).emplace_back(std::move(name), nullptr);
        return true;
    }
    bool end_object() {
        merge_repeated_keys();
        return close();
    }

    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return refuse(error.what());
    }

    StrictJson take() { return StrictJson{std::move(root_), std::move(repeated_)}; }
    const std::string& error() const { return error_; }

private:
    // The storage under an ordered object: its members in order.
    using Members = Json::object_t::Container;

    static Members& members_of(Json& object) { return object.get_ref<Json::object_t&>(); }

    bool refuse(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    bool put(Json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Json& top = frames_.back();
        if (top.is_array()) {
            top.get_ref<Json::array_t&>().push_back(std::move(value));
        } else {
            members_of(top).back().second = std::move(value);
        }
        return true;
    }

    bool open(Json::value_t kind) {
        if (frames_.size() >= kMaxStrictJsonDepth) {
            return refuse("JSON nesting deeper than " + std::to_string(kMaxStrictJsonDepth) + " levels");
        }
        frames_.emplace_back(kind);
        return true;
    }

    bool close() {
        Json done = std::move(frames_.back());
        frames_.pop_back();
        return put(std::move(done));
    }

    static bool has_repeated_key(const Members& members) {
        if (members.size() <= 16) {
            for (std::size_t i = 1; i < members.size(); ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (members[i].first == members[j].first) return true;
                }
            }
            return false;
        }
        std::unordered_set<std::string_view> keys;
        keys.reserve(members.size());
        for (const auto& member : members) {
            if (!keys.insert(member.first).second) return true;
        }
        return false;
    }

    // Folds each repeat of a key of the innermost object into the member of its
    // first occurrence and notes where it was. Rare, so it may rebuild.
    void merge_repeated_keys() {
        Members& members = members_of(frames_.back());
        if (!has_repeated_key(members)) return;
        Members merged;
        std::unordered_map<std::string, std::size_t> first;
        for (auto& member : members) {
            const auto [found, is_first] = first.try_emplace(member.first, merged.size());
            if (is_first) {
                merged.emplace_back(member.first, std::move(member.second));
            } else {
                repeated_.push_back(path_to(member.first));
                merged[found->second].second = std::move(member.second);
            }
        }
        members.clear();
        for (auto& member : merged) members.emplace_back(member.first, std::move(member.second));
    }

    // The path of the member `key` of the innermost open object. An enclosing
    // object's member being built is its last one; an enclosing array's is the
    // next element, not yet appended.
    JsonPath path_to(const std::string& key) {
        JsonPath path;
        path.reserve(frames_.size());
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
            Json& container = frames_[i];
            if (container.is_array()) {
                path.push_back(std::to_string(container.size()));
            } else {
                path.push_back(members_of(container).back().first);
            }
        }
        path.push_back(key);
        return path;
    }

    Json root_;
    std::vector<Json> frames_;
    std::vector<JsonPath> repeated_;
    std::string error_;
};

// The shortest digits that read back as the same double, written out in positional
// form (1e3 is "1000.0"), always with a decimal point so that a whole float does
// not pass for an integer.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc()) return "?";
    // "-d.ddde+XX": split into sign, digits and exponent.
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string sign;
    if (text.starts_with('-')) {
        sign = "-";
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view power = text.substr(e + 1);
    if (power.starts_with('+')) power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    // The decimal point goes after `exponent + 1` digits.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (point >= count) return sign + digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    const auto split = static_cast<std::size_t>(point);
    return sign + digits.substr(0, split) + "." + digits.substr(split);
}

std::string dump_lenient(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Result<StrictJson> parse_strict_json(std::string_view text) {
    if (text.size() > kMaxJsonTextBytes) {
        return fail("JSON text larger than " + std::to_string(kMaxJsonTextBytes) + " bytes");
    }
    // The general parser skips a byte-order mark silently; here it is the caller's choice.
    if (text.starts_with(kUtf8Bom)) return fail("byte-order mark before the JSON value");
    StrictBuilder builder;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
    if (!parsed) {
        return fail(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
    }
    return builder.take();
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
        case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string: return "string " + dump_lenient(value);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: return "discarded value";
    }
    return "unknown value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    std::string text = "invalid type: " + describe_json_value(found) + ", expected ";
    text.append(expected);
    return text;
}

Result<Json> parse_strict_json_without_repeats(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed) return fail(parsed.error());
    if (!parsed->repeated_keys.empty()) {
        const auto& path = parsed->repeated_keys.front();
        return fail("duplicate field `" + (path.empty() ? std::string() : path.back()) + "`");
    }
    return std::move(parsed->value);
}

}  // namespace base
