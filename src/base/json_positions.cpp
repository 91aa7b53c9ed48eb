/*
 * Records where the values and keys of a JSON text begin, so that a parsed value can be traced
 * back to its place in the text. index() walks the text and the parsed tree together, and the
 * lookups then find a value by its address. They therefore need the very nodes that were indexed:
 * a copy is not found, and the tree must stay in place. text_position_suffix turns a byte offset
 * into a line and column.
 */
#include "base/json_positions.hpp"

namespace base {

// Walks text the strict reader has already accepted, in step with the value it
// built, so it need not check the syntax again: it only skips white space, strings,
// numbers and literals, and notes where each value and key begins.
class JsonPositionScanner {
public:
    JsonPositionScanner(std::string_view text, JsonTextPositions& out) : text_(text), out_(out) {}

    // The text must be complete, accepted JSON, because the object and array loops leave only at
    // their closing bracket. The node is null where the text holds a value that the tree did not
    // keep.
    void value(const Json* node) {
        skip_space();
        auto& entry = out_.entries_[node];
        entry.start = at_;
        if (at_ >= text_.size()) return;
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            for (;;) {
                skip_space();
                if (peek() == '}') break;
                const std::size_t key_at = at_;
                const std::string key = string_token();
                skip_space();
                ++at_;  // ':'
                const Json* member = nullptr;
                if (node && node->is_object()) {
                    // With a repeated key both occurrences find the one value that was kept, and
                    // the later pass overwrites its start. In {"a":1,"a":2} the value 2 ends up
                    // with start 11.
                    if (auto found = node->find(key); found != node->end()) member = &*found;
                }
                // Offsets are those of the opening quote, appended in text order: the same example
                // stores 1 and 7 for "a".
                out_.entries_[node].keys[key].push_back(key_at);
                value(member);
                skip_space();
                if (peek() == ',') ++at_;
            }
            // The end is the offset of the closing bracket itself, not the one after it.
            out_.entries_[node].end = at_;
            ++at_;
        } else if (c == '[') {
            ++at_;
            std::size_t index = 0;
            for (;;) {
                skip_space();
                if (peek() == ']') break;
                // An earlier duplicate may have been a longer array, or an array where the kept
                // value is not one; its extra elements are walked without a node.
                const Json* element = node && node->is_array() && index < node->size() ? &(*node)[index] : nullptr;
                value(element);
                ++index;
                skip_space();
                if (peek() == ',') ++at_;
            }
            out_.entries_[node].end = at_;
            ++at_;
        } else if (c == '"') {
            (void)string_token();
        } else {
            // A number or a literal: everything up to the next delimiter.
            while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != ']' && text_[at_] != '}' &&
                   !is_space(text_[at_])) {
                ++at_;
            }
        }
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // The zero character stands for the end of the text and matches no delimiter.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }

    // The raw text between the quotes, escapes decoded as far as keys need them.
    std::string string_token() {
        std::string raw;
        ++at_;  // opening quote
        while (at_ < text_.size() && text_[at_] != '"') {
            // An escape is copied as a pair, so an escaped quote does not end the string.
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
                raw.push_back(text_[at_]);
                ++at_;
            }
            raw.push_back(text_[at_]);
            ++at_;
        }
        ++at_;  // closing quote
        if (raw.find('\\') == std::string::npos) return raw;
        // Keys with escapes: let the parser decode them, as it did when it built the value.
        auto decoded = Json::parse("\"" + raw + "\"", nullptr, false);
        return decoded.is_string() ? decoded.get<std::string>() : raw;
    }

    std::string_view text_;
    JsonTextPositions& out_;
    std::size_t at_ = 0;
};

// Offsets count bytes of the text given here, which must start without a byte-order mark since the
// walk does not skip one.
JsonTextPositions JsonTextPositions::index(std::string_view text, const Json& root) {
    JsonTextPositions positions;
    JsonPositionScanner(text, positions).value(&root);
    // Values without a node all shared the null entry, which describes none of them.
    positions.entries_.erase(nullptr);
    return positions;
}

std::optional<std::size_t> JsonTextPositions::start_of(const Json& value) const {
    auto found = entries_.find(&value);
    if (found == entries_.end()) return std::nullopt;
    return found->second.start;
}

// Only objects and arrays have an end recorded; other values answer nothing.
std::optional<std::size_t> JsonTextPositions::end_of(const Json& value) const {
    auto found = entries_.find(&value);
    if (found == entries_.end() || !(value.is_object() || value.is_array())) return std::nullopt;
    return found->second.end;
}

// Occurrences count from zero in text order, and one past the last answers nothing.
std::optional<std::size_t> JsonTextPositions::key_of(const Json& object, const std::string& key,
                                                     std::size_t occurrence) const {
    auto found = entries_.find(&object);
    if (found == entries_.end()) return std::nullopt;
    auto offsets = found->second.keys.find(key);
    if (offsets == found->second.keys.end() || occurrence >= offsets->second.size()) return std::nullopt;
    return offsets->second[occurrence];
}

std::string text_position_suffix(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace base
