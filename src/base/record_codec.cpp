/*
 * Reads parsed JSON into typed values and words the refusals. A record's object or array form is
 * walked against a table of fields, while a callback reads the field at a given index; the first
 * failure ends the walk and is returned. On the way out the walks offer the value at fault to
 * note_fault, which keeps the first one while a FaultScope is open on the thread. The single-value
 * readers note nothing themselves and leave that to the reader around them.
 */
#include "base/record_codec.hpp"

namespace base::codec {
namespace {

// The note of the innermost open FaultScope on this thread, not owned; null while no scope is
// open.
thread_local FaultNote* active_fault = nullptr;

std::string key_list(std::span<const std::string_view> keys) {
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(keys[i]) + "`";
    }
    return text;
}

// `how_many` carries its own trailing space: "struct X", 4 and "at most " give "struct X with at
// most 4 elements".
std::string with_elements(std::string_view name, std::size_t count, std::string_view how_many = {}) {
    return std::string(name) + " with " + std::string(how_many) + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

// `size` is how many values the array held, without a tag, and `count` is how many fields the
// record has.
std::string too_long(const RecordRules& rules, std::size_t size, std::size_t count) {
    switch (rules.too_long) {
        case RecordRules::TooLong::with_count: return invalid_length(size, with_elements(rules.name, count));
        case RecordRules::TooLong::at_most: return invalid_length(size, with_elements(rules.name, count, "at most "));
        case RecordRules::TooLong::fewer: break;
    }
    return invalid_length(size, "fewer elements in array");
}

// The two walks can refuse the same object differently. With required text fields a and b, {"b":
// null} is a missing `a` in field order, but an invalid type for b in key order, where missing
// fields are looked for last. Field order looks up only keys from the table, so other keys go
// unnoticed there whatever refuse_unknown_keys says.
Status read_object(const Json& value, const RecordRules& rules, std::span<const detail::FieldInfo> fields,
                   const std::function<Status(std::size_t, const Json&)>& read) {
    if (rules.walk == RecordRules::Walk::field_order) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto found = value.find(std::string(fields[i].key));
            // The old key is tried only when the current one is absent, so the current key wins if
            // both are given.
            if (found == value.end() && !fields[i].old_key.empty()) found = value.find(std::string(fields[i].old_key));
            if (found == value.end()) {
                if (!fields[i].required) continue;
                note_fault(value, FaultNote::At::end);
                return fail(missing_field(fields[i].key));
            }
            if (auto status = read(i, *found); !status) {
                // Comes after the read, so a fault already noted deeper inside this value stands.
                note_fault(*found);
                return status;
            }
        }
        return ok();
    }
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : value.items()) {
        // Skipped before the lookup, or the caller's tag would be refused as an unknown key.
        if (!rules.tag_key.empty() && key == rules.tag_key) continue;
        const auto index = detail::field_index(fields, key);
        if (!index) {
            if (!rules.refuse_unknown_keys) continue;
            note_fault(value, FaultNote::At::key, key);
            // Only current keys are offered in the refusal, though old keys are accepted too.
            std::vector<std::string_view> known;
            for (const auto& field : fields) known.push_back(field.key);
            return fail(unknown_field(key, known));
        }
        // A parsed value cannot repeat a key; a field's old key and its key can meet.
        if (seen[*index]) return fail(duplicate_field(fields[*index].key));
        seen[*index] = true;
        if (auto status = read(*index, member); !status) {
            note_fault(member);
            return status;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) {
            note_fault(value, FaultNote::At::end);
            return fail(missing_field(fields[i].key));
        }
    }
    return ok();
}

Status read_array(const Json& value, const RecordRules& rules, std::span<const detail::FieldInfo> fields,
                  const std::function<Status(std::size_t, const Json&)>& read) {
    const std::size_t first = rules.tag_key.empty() ? 0 : 1;
    // A tag takes the first element and is not counted: five elements with a tag give 4. The min
    // keeps an empty array at 0 where a plain subtraction would wrap around.
    const std::size_t count = value.size() - std::min(value.size(), first);
    if (count < rules.array_minimum) {
        note_fault(value, FaultNote::At::end);
        return fail(invalid_length(count, with_elements(rules.name, fields.size())));
    }
    if (count > fields.size()) {
        // The first surplus value: with a tag and 4 fields that is value[5], which exists because
        // count is above 4.
        note_fault(value[first + fields.size()]);
        return fail(too_long(rules, count, fields.size()));
    }
    // Values match fields by position alone. Fields past the end of the array are not read, so
    // they keep what the record held before.
    for (std::size_t i = 0; i < count; ++i) {
        const Json& element = value[first + i];
        if (auto status = read(i, element); !status) {
            note_fault(element);
            return status;
        }
    }
    // The fields left out start at index `count`. With three required fields and two values, the
    // third is refused as "invalid length 2" with 3 elements expected.
    if (rules.required_checked_after_values) {
        for (std::size_t i = count; i < fields.size(); ++i) {
            if (!fields[i].required) continue;
            note_fault(value, FaultNote::At::end);
            return fail(invalid_length(count, with_elements(rules.name, fields.size())));
        }
    }
    return ok();
}

}  // namespace

// ---- Refusal texts -------------------------------------------------------------------

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> known) {
    const std::string start = "unknown field `" + std::string(key) + "`, ";
    if (known.empty()) return start + "there are no fields";
    return start + "expected " + (known.size() == 1 ? key_list(known) : "one of " + key_list(known));
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> known) {
    return "unknown variant `" + std::string(word) + "`, expected one of " + key_list(known);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t size, std::string_view expected) {
    return "invalid length " + std::to_string(size) + ", expected " + std::string(expected);
}

// ---- Where a refusal happened --------------------------------------------------------

FaultScope::FaultScope(FaultNote& note) : outer_(active_fault) { active_fault = &note; }

// Puts back the enclosing scope's note, so scopes must close in the reverse order of opening, as
// locals do. What the inner note gathered is not passed to the outer one.
FaultScope::~FaultScope() { active_fault = outer_; }

// The innermost refusal is noted first; the readers around it keep that note.
void note_fault(const Json& node, FaultNote::At at, std::string key) {
    if (active_fault == nullptr || active_fault->node != nullptr) return;
    // A bare pointer into the parsed value, usable only while that value lives and stays in place.
    // A note must have its node set back to null before it can record another refusal.
    active_fault->node = &node;
    active_fault->at = at;
    active_fault->key = std::move(key);
}

// ---- Kinds of values -----------------------------------------------------------------

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> read_boolean(const Json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<double> read_f64(const Json& value) {
    if (!value.is_number()) return fail(invalid_type(value, "f64"));
    return value.get<double>();
}

Result<std::int32_t> read_i32(const Json& value) {
    // True for signed and unsigned storage alike, but not for floats, so 2.0 is refused by type
    // and not by range.
    if (!value.is_number_integer()) return fail(invalid_type(value, "i32"));
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    // The parser stores literals without a minus sign as unsigned, so 5 is handled here and -5
    // below. The comparison comes before narrowing, since 4294967297 cast to 32 bits would turn
    // into 1.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return fail(invalid_value(value, "i32"));
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    }
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) return fail(invalid_value(value, "i32"));
    return static_cast<std::int32_t>(number);
}

Result<std::int64_t> read_i64(const Json& value) {
    if (!value.is_number_integer()) return fail(invalid_type(value, "i64"));
    // Checked before the value is fetched as signed: 9223372036854775808, one past the maximum,
    // would come out negative.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(invalid_value(value, "i64"));
    }
    return value.get<std::int64_t>();
}

Kind<std::string> text() {
    return {read_text, [](const std::string& item) { return Json(item); },
            [](const std::string& item, JsonTextWriter& out) { out.string(item); }};
}
Kind<bool> boolean() {
    return {read_boolean, [](const bool& item) { return Json(item); },
            [](const bool& item, JsonTextWriter& out) { out.boolean(item); }};
}
// Has no text writer, so write_text goes through a Json value and floats get the dump's spelling.
Kind<double> f64() {
    return {read_f64, [](const double& item) { return Json(item); }};
}
Kind<std::int32_t> i32() {
    // Widened explicitly because number() takes only the two 64-bit types, and a 32-bit argument
    // would be ambiguous between them.
    return {read_i32, [](const std::int32_t& item) { return Json(item); },
            [](const std::int32_t& item, JsonTextWriter& out) { out.number(std::int64_t{item}); }};
}
Kind<std::int64_t> i64() {
    return {read_i64, [](const std::int64_t& item) { return Json(item); },
            [](const std::int64_t& item, JsonTextWriter& out) { out.number(item); }};
}

Kind<Json> any() {
    return {[](const Json& value) -> Result<Json> { return value; }, [](const Json& item) { return item; },
            [](const Json& item, JsonTextWriter& out) { out.value(item); }};
}

// ---- Records -------------------------------------------------------------------------

namespace detail {

// The first match in table order wins. The test for an empty old key keeps a JSON key "" from
// matching every field that has none.
std::optional<std::size_t> field_index(std::span<const FieldInfo> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key || (!fields[i].old_key.empty() && fields[i].old_key == key)) return i;
    }
    return std::nullopt;
}

// Fields are handed to `read` as the walk goes, so when Record::read_into fails, the fields read
// before the refusal have already been stored in the record.
Status read_record(const Json& value, const RecordRules& rules, std::span<const FieldInfo> fields,
                   const std::function<Status(std::size_t, const Json&)>& read) {
    if (value.is_object()) return read_object(value, rules, fields, read);
    if (value.is_array()) return read_array(value, rules, fields, read);
    note_fault(value);
    return fail(invalid_type(value, rules.name));
}

}  // namespace detail

}  // namespace base::codec
