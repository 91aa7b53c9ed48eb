#pragma once
// One declaration per record, from which its strict reader and its writer both
// come. A record lists its fields in order (key, kind of value, whether it must
// be given, when it is written) and its rules (how its object and array forms
// are read); the reader and the writer follow that one table, so a field can no
// longer be read under one key and written under another.
//
// Every refusal is worded here, in the words the records have always used
// ("missing field `x`", "invalid length 2, expected struct X with 4 elements",
// "invalid type: null, expected a string", ...), so the texts files and pages
// get back stay exactly as they are wherever a record is read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/json_text.hpp"
#include "base/result.hpp"
#include "base/strict_json.hpp"

namespace base::codec {

// ---- Refusal texts -------------------------------------------------------------------

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown field `k`, expected `a`" / "..., expected one of `a`, `b`" / "..., there are no fields"
std::string unknown_field(std::string_view key, std::span<const std::string_view> known);
// "unknown variant `w`, expected one of `a`, `b`"
std::string unknown_variant(std::string_view word, std::span<const std::string_view> known);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(const Json& found, std::string_view expected);
// "invalid length <size>, expected <expected>"
std::string invalid_length(std::size_t size, std::string_view expected);

// ---- Where a refusal happened --------------------------------------------------------

// A reader that wants to point at the place of a refusal in its text (a line and a
// column) opens a scope; while it is open, the readers of this thread note the value
// of the first, innermost refusal. Without a scope nothing is noted.
struct FaultNote {
    enum class At { value, end, key };
    const Json* node = nullptr;
    At at = At::value;
    std::string key;
};

class FaultScope {
public:
    explicit FaultScope(FaultNote& note);
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

private:
    FaultNote* outer_;
};

void note_fault(const Json& node, FaultNote::At at = FaultNote::At::value, std::string key = {});

// ---- Kinds of values -----------------------------------------------------------------

// How one value is read and written. `write_text` writes the same value straight
// as text, for large records; a kind without it is written through `write`.
template <class T>
struct Kind {
    std::function<Result<T>(const Json&)> read;
    std::function<Json(const T&)> write;
    std::function<void(const T&, JsonTextWriter&)> write_text = {};
};

template <class T>
void write_text(const Kind<T>& kind, const T& item, JsonTextWriter& out) {
    if (kind.write_text) {
        kind.write_text(item, out);
    } else {
        out.value(kind.write(item));
    }
}

// The readers of single values, as plain functions for callers that read one value.
Result<std::string> read_text(const Json& value);
Result<bool> read_boolean(const Json& value);
// Any JSON number: an integer becomes the nearest double.
Result<double> read_f64(const Json& value);
Result<std::int32_t> read_i32(const Json& value);
Result<std::int64_t> read_i64(const Json& value);

// A whole number no larger than `Unsigned` holds, named `name` in refusals ("u64",
// "u32", "usize"): a fraction or exponent literal (even 2.0) and a negative number
// are refused, so a hand-edited value is never rounded.
template <class Unsigned>
Result<Unsigned> read_whole(const Json& value, std::string_view name) {
    if (!value.is_number_integer()) return fail(invalid_type(value, name));
    const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (negative || value.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max()) {
        return fail(invalid_value(value, name));
    }
    return static_cast<Unsigned>(value.get<std::uint64_t>());
}

Kind<std::string> text();
Kind<bool> boolean();
Kind<double> f64();
Kind<std::int32_t> i32();
Kind<std::int64_t> i64();
// Any value, taken as it stands.
Kind<Json> any();

template <class Unsigned>
Kind<Unsigned> whole(std::string_view name) {
    return {[name](const Json& value) { return read_whole<Unsigned>(value, name); },
            [](const Unsigned& number) { return Json(number); },
            [](const Unsigned& number, JsonTextWriter& out) { out.number(static_cast<std::uint64_t>(number)); }};
}

inline Kind<std::uint64_t> u64() { return whole<std::uint64_t>("u64"); }
inline Kind<std::uint32_t> u32() { return whole<std::uint32_t>("u32"); }

// Null stands for "not given" and is written for it.
template <class T>
Kind<std::optional<T>> or_null(Kind<T> kind) {
    return {[read = kind.read](const Json& value) -> Result<std::optional<T>> {
                if (value.is_null()) return std::optional<T>();
                auto item = read(value);
                if (!item) return fail(std::move(item.error()));
                return std::optional<T>(std::move(*item));
            },
            [write = kind.write](const std::optional<T>& item) { return item ? write(*item) : Json(nullptr); },
            [kind](const std::optional<T>& item, JsonTextWriter& out) {
                if (item) {
                    write_text(kind, *item, out);
                } else {
                    out.null();
                }
            }};
}

// A JSON array; the first element that does not read refuses the whole list.
template <class T>
Kind<std::vector<T>> list(Kind<T> kind) {
    return {[read = kind.read](const Json& value) -> Result<std::vector<T>> {
                if (!value.is_array()) {
                    note_fault(value);
                    return fail(invalid_type(value, "a sequence"));
                }
                std::vector<T> items;
                items.reserve(value.size());
                for (const auto& element : value) {
                    auto item = read(element);
                    if (!item) {
                        note_fault(element);
                        return fail(std::move(item.error()));
                    }
                    items.push_back(std::move(*item));
                }
                return items;
            },
            [write = kind.write](const std::vector<T>& items) {
                Json out = Json::array();
                for (const auto& item : items) out.push_back(write(item));
                return out;
            },
            [kind](const std::vector<T>& items, JsonTextWriter& out) {
                out.begin_array();
                for (const auto& item : items) write_text(kind, item, out);
                out.end_array();
            }};
}

// A JSON object of entries by key; a key the value repeats keeps its later entry.
template <class T>
Kind<std::map<std::string, T>> map(Kind<T> kind) {
    return {[read = kind.read](const Json& value) -> Result<std::map<std::string, T>> {
                if (!value.is_object()) {
                    note_fault(value);
                    return fail(invalid_type(value, "a map"));
                }
                std::map<std::string, T> items;
                for (const auto& [key, element] : value.items()) {
                    auto item = read(element);
                    if (!item) {
                        note_fault(element);
                        return fail(std::move(item.error()));
                    }
                    items.insert_or_assign(key, std::move(*item));
                }
                return items;
            },
            [write = kind.write](const std::map<std::string, T>& items) {
                // The keys are unique and in order already: appended without a
                // search, which would make a large map cost its size squared.
                Json out = Json::object();
                auto& entries = out.get_ref<Json::object_t&>();
                entries.reserve(items.size());
                for (const auto& [key, item] : items) entries.emplace_back(key, write(item));
                return out;
            },
            [kind](const std::map<std::string, T>& items, JsonTextWriter& out) {
                out.begin_object();
                for (const auto& [key, item] : items) {
                    out.key(key);
                    write_text(kind, item, out);
                }
                out.end_object();
            }};
}

// One word of a fixed set, in the set's order. `expected` names what a value that is
// no text should have been ("variant identifier", "enum Reason"); with
// `tagged_form`, {"word": null} reads as the word.
template <class E>
Kind<E> words(std::vector<std::pair<E, std::string_view>> table, std::string_view expected, bool tagged_form = false) {
    return {[table, expected, tagged_form](const Json& value) -> Result<E> {
                std::string word;
                if (value.is_string()) {
                    word = value.get<std::string>();
                } else if (tagged_form && value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
                    word = value.begin().key();
                } else {
                    return fail(invalid_type(value, expected));
                }
                std::vector<std::string_view> known;
                for (const auto& [item, text] : table) {
                    if (text == word) return item;
                    known.push_back(text);
                }
                return fail(unknown_variant(word, known));
            },
            [table](const E& item) {
                for (const auto& [candidate, text] : table) {
                    if (candidate == item) return Json(std::string(text));
                }
                return Json(nullptr);
            },
            [table](const E& item, JsonTextWriter& out) {
                for (const auto& [candidate, text] : table) {
                    if (candidate == item) return out.string(text);
                }
                out.null();
            }};
}

// ---- Records -------------------------------------------------------------------------

// Must the key be given?
enum class Need { required, optional };

// When the writer puts the field in: always; only when it holds a value (an
// optional that is set, a list or map that is not empty); or never (a field kept
// for reading older files).
enum class Emit { always, when_set, never };

template <class R>
struct Field {
    std::string_view key;
    Need need = Need::optional;
    Emit emit = Emit::always;
    // A key the field was once stored under, read as the field.
    std::string_view old_key;
    std::function<Status(const Json&, R&)> read;
    std::function<std::optional<Json>(const R&)> write;
    // Writes the key and the value as `write` would give them, or nothing.
    std::function<void(const R&, JsonTextWriter&)> write_text = {};
};

// Whether a field with the rule `emit` is written for `item`.
template <class T>
bool field_written(Emit emit, const T& item) {
    if (emit == Emit::never) return false;
    if (emit == Emit::when_set) {
        if constexpr (requires { item.has_value(); }) {
            return item.has_value();
        } else if constexpr (requires { item.empty(); }) {
            return !item.empty();
        }
    }
    return true;
}

// The field `key` of a record, held by `member`, of kind `kind`.
template <class R, class T>
Field<R> field(std::string_view key, T R::*member, Kind<T> kind, Need need = Need::optional, Emit emit = Emit::always) {
    Field<R> out;
    out.key = key;
    out.need = need;
    out.emit = emit;
    out.read = [member, read = kind.read](const Json& value, R& record) -> Status {
        auto item = read(value);
        if (!item) return fail(std::move(item.error()));
        record.*member = std::move(*item);
        return ok();
    };
    out.write = [member, emit, write = kind.write](const R& record) -> std::optional<Json> {
        const T& item = record.*member;
        if (!field_written(emit, item)) return std::nullopt;
        return write(item);
    };
    out.write_text = [key, member, emit, kind](const R& record, JsonTextWriter& writer) {
        const T& item = record.*member;
        if (!field_written(emit, item)) return;
        writer.key(key);
        write_text(kind, item, writer);
    };
    return out;
}

template <class R, class T>
Field<R> required(std::string_view key, T R::*member, Kind<T> kind) {
    return field(key, member, std::move(kind), Need::required);
}

// A field of a record held inside another, listed among the outer record's own
// fields (a batch is its day and then the members of a sample).
template <class Outer, class Inner>
Field<Outer> inside(Inner Outer::*member, Field<Inner> inner) {
    Field<Outer> out;
    out.key = inner.key;
    out.need = inner.need;
    out.emit = inner.emit;
    out.old_key = inner.old_key;
    out.read = [member, read = inner.read](const Json& value, Outer& record) { return read(value, record.*member); };
    out.write = [member, write = inner.write](const Outer& record) { return write(record.*member); };
    if (inner.write_text) {
        out.write_text = [member, write = inner.write_text](const Outer& record, JsonTextWriter& writer) {
            write(record.*member, writer);
        };
    }
    return out;
}

// How a record's two forms are read.
struct RecordRules {
    // How refusals name the record: "struct Reminder".
    std::string_view name;

    // The object form. `field_order` looks for each field's key in the record's order,
    // so the first field in that order that is missing or wrong is the refusal;
    // `key_order` reads the keys as the text gives them and looks for missing fields
    // after.
    enum class Walk { field_order, key_order } walk = Walk::key_order;
    // Otherwise unknown keys are skipped.
    bool refuse_unknown_keys = false;

    // The array form: values in field order, trailing ones left out.
    // How many values must be there, looked at before any value is read.
    std::size_t array_minimum = 0;
    // Whether a required field left out of the array refuses it, once the values
    // that are there have been read.
    bool required_checked_after_values = false;
    // How a refusal of too many values reads.
    enum class TooLong {
        with_count,  // "invalid length 5, expected struct X with 4 elements"
        at_most,     // "invalid length 5, expected struct X with at most 4 elements"
        fewer,       // "invalid length 5, expected fewer elements in array"
    } too_long = TooLong::with_count;

    // A tagged record: the object's key that holds the tag, or the array's first
    // value, is left to the caller.
    std::string_view tag_key;
};

namespace detail {

// What the walk over a record's forms needs of each field.
struct FieldInfo {
    std::string_view key;
    std::string_view old_key;
    bool required;
};

// Reads a record's object or array form by its rules; `read(i, value)` reads field i.
Status read_record(const Json& value, const RecordRules& rules, std::span<const FieldInfo> fields,
                   const std::function<Status(std::size_t, const Json&)>& read);
std::optional<std::size_t> field_index(std::span<const FieldInfo> fields, std::string_view key);

}  // namespace detail

template <class R>
class Record {
public:
    Record(RecordRules rules, std::vector<Field<R>> fields) : rules_(rules), fields_(std::move(fields)) {
        for (const auto& field : fields_) infos_.push_back({field.key, field.old_key, field.need == Need::required});
    }
    // Kinds made from a record point at it: it stays where it was declared.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Reads the record into `record`, which holds the defaults of the fields not given.
    Status read_into(const Json& value, R& record) const {
        return detail::read_record(value, rules_, infos_, [&record, this](std::size_t i, const Json& item) {
            return fields_[i].read(item, record);
        });
    }

    Result<R> read(const Json& value, R record = R{}) const {
        if (auto status = read_into(value, record); !status) return fail(std::move(status.error()));
        return record;
    }

    // The object of the fields the record writes, in their order.
    Json write(const R& record) const {
        Json out = Json::object();
        write_into(record, out);
        return out;
    }

    // The same, but only the fields `keys` names, in that order.
    Json write(const R& record, std::span<const std::string_view> keys) const {
        Json out = Json::object();
        for (const auto key : keys) {
            const auto index = field_index(key);
            if (!index) continue;
            if (auto item = fields_[*index].write(record)) out[std::string(key)] = std::move(*item);
        }
        return out;
    }

    void write_into(const R& record, Json& out) const {
        for (const auto& field : fields_) {
            if (auto item = field.write(record)) out[std::string(field.key)] = std::move(*item);
        }
    }

    // The same object written straight as text.
    void write_text(const R& record, JsonTextWriter& out) const {
        out.begin_object();
        write_text_fields(record, out);
        out.end_object();
    }

    // The fields alone, into an object the caller opened.
    void write_text_fields(const R& record, JsonTextWriter& out) const {
        for (const auto& field : fields_) {
            if (field.write_text) {
                field.write_text(record, out);
            } else if (auto item = field.write(record)) {
                out.key(field.key);
                out.value(*item);
            }
        }
    }

    // This record as a kind of value, for the records that hold it. The record must
    // outlive the kind (records are declared once, as statics).
    Kind<R> kind() const {
        return {[this](const Json& value) { return read(value); }, [this](const R& record) { return write(record); },
                [this](const R& record, JsonTextWriter& out) { write_text(record, out); }};
    }

    // The field a key names, an old key included.
    std::optional<std::size_t> field_index(std::string_view key) const { return detail::field_index(infos_, key); }
    bool has_field(std::string_view key) const { return field_index(key).has_value(); }
    const Field<R>& field_at(std::size_t index) const { return fields_[index]; }
    std::size_t size() const { return fields_.size(); }
    const RecordRules& rules() const { return rules_; }

private:
    RecordRules rules_;
    std::vector<Field<R>> fields_;
    std::vector<detail::FieldInfo> infos_;
};

}  // namespace base::codec
