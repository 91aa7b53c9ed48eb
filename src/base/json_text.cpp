/*
 * Appends JSON to a caller's string token by token, keeping only a stack of entry counts, one per
 * open container, and a flag for a key still waiting for its value. Keys and values first pass
 * through one separator step, which decides on comma, line break and indentation, and then add
 * their own bytes. Keys and strings share one escaper, which throws on invalid UTF-8 and may leave
 * a partial text in the output. Calls must nest: each begin needs its end, and inside an object
 * each value needs its key first.
 */
#include "base/json_text.hpp"

#include <charconv>
#include <stdexcept>

#include "base/utf8.hpp"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether the byte is copied as it stands: printable ASCII other than the two that
// are escaped, DEL included, and every byte of a multi-byte sequence.
bool plain(unsigned char byte) { return byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80; }

[[noreturn]] void refuse_invalid_utf8(std::string_view text) {
    // The value's own dump words the error (and throws it).
    (void)Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
    // A sequence the check refused is refused by the dump too; should they ever
    // disagree, this still fails rather than writing the bytes.
    throw std::runtime_error("invalid UTF-8");
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars has
    // room and its error code needs no look.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, written.ptr);
}

}  // namespace

void append_escaped_json(std::string& out, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Plain bytes are gathered and appended in one call: for `ab"c` the run `ab` goes out
        // first, then the escaped quote, then the run `c`.
        const std::size_t run_start = at;
        while (at < text.size() && plain(static_cast<unsigned char>(text[at]))) ++at;
        out.append(text.data() + run_start, at - run_start);
        if (at >= text.size()) break;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            // Zero means no valid sequence starts here. Otherwise the whole sequence is copied
            // unescaped and skipped at once, so the loop does not resume in the middle of a
            // character.
            const std::size_t length = utf8_sequence_length(text, at);
            if (length == 0) refuse_invalid_utf8(text);
            out.append(text.data() + at, length);
            at += length;
            continue;
        }
        out += '\\';
        switch (byte) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\t': out += 't'; break;
            case '\n': out += 'n'; break;
            case '\f': out += 'f'; break;
            case '\r': out += 'r'; break;
            default:
                out += "u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
                break;
        }
        ++at;
    }
}

JsonTextWriter::JsonTextWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

// Must be called only with an indent of zero or more: a negative one would become a huge count in
// the cast.
void JsonTextWriter::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

// A value after a key belongs to an entry the key has already counted, so it only clears the flag.
// At the top level there is nothing to separate. Elsewhere the innermost count goes up and a comma
// precedes every entry but the first: for [1,2] it goes from 0 to 1 without a comma, then from 1
// to 2 with one.
void JsonTextWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    if (indent_ >= 0) newline(counts_.size());
}

void JsonTextWriter::open(char bracket) {
    separate();
    out_ += bracket;
    // Pushed after separate(), which has to count this container as an entry of its parent.
    counts_.push_back(0);
}

void JsonTextWriter::close(char bracket) {
    // Needs an open container, as back() on an empty vector is undefined. The count is popped
    // before the line break so that the bracket lines up with the parent's level; an empty
    // container stays {} or [] even when indented.
    const std::size_t entries = counts_.back();
    counts_.pop_back();
    if (entries > 0 && indent_ >= 0) newline(counts_.size());
    out_ += bracket;
}

void JsonTextWriter::begin_object() { open('{'); }
void JsonTextWriter::end_object() { close('}'); }
void JsonTextWriter::begin_array() { open('['); }
void JsonTextWriter::end_array() { close(']'); }

void JsonTextWriter::key(std::string_view name) {
    separate();
    out_ += '"';
    append_escaped_json(out_, name);
    out_ += indent_ >= 0 ? "\": " : "\":";
    after_key_ = true;
}

void JsonTextWriter::string(std::string_view text) {
    separate();
    out_ += '"';
    append_escaped_json(out_, text);
    out_ += '"';
}

void JsonTextWriter::number(std::int64_t value) {
    separate();
    append_integer(out_, value);
}

void JsonTextWriter::number(std::uint64_t value) {
    separate();
    append_integer(out_, value);
}

void JsonTextWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

void JsonTextWriter::null() {
    separate();
    out_ += "null";
}

void JsonTextWriter::value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            begin_object();
            for (const auto& [name, item] : value.items()) {
                key(name);
                this->value(item);
            }
            end_object();
            return;
        case Json::value_t::array:
            begin_array();
            for (const auto& item : value) this->value(item);
            end_array();
            return;
        case Json::value_t::string: string(value.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: boolean(value.get<bool>()); return;
        case Json::value_t::null: null(); return;
        case Json::value_t::number_integer: number(value.get<std::int64_t>()); return;
        // Kept apart from the signed case so that values above the int64_t maximum come out
        // unchanged.
        case Json::value_t::number_unsigned: number(value.get<std::uint64_t>()); return;
        case Json::value_t::number_float:
        case Json::value_t::binary:
        case Json::value_t::discarded:
            // Values the dump has its own spelling for (bytes, which no JSON text
            // holds, come out compact).
            separate();
            out_ += value.dump(-1, ' ', false, Json::error_handler_t::strict);
            return;
    }
}

}  // namespace base
