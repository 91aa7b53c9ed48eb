#pragma once
// JSON text written piece by piece, straight from the program's own records,
// without building a Json value first: for large texts (a state file of many
// thousand entries, an answer that carries all of them) where the value would
// cost an allocation per field and a second pass. The bytes are exactly those
// the value's dump would give: compact, or indented with its layout, the same
// escapes, and the same error for text that is not valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace base {

// A JSON value already written as compact text, answered as it stands.
struct JsonText {
    std::string text;
};

class JsonTextWriter {
public:
    // Appends to `out`; `indent` spaces per level, or compact when negative.
    explicit JsonTextWriter(std::string& out, int indent = -1);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next value of the open object.
    void key(std::string_view name);

    // Throws the value's dump error (a nlohmann::json::type_error) for text that
    // is not valid UTF-8.
    void string(std::string_view text);
    void number(std::int64_t value);
    void number(std::uint64_t value);
    void boolean(bool value);
    void null();
    // Any value, as its dump writes it.
    void value(const Json& value);

private:
    // Before a value or key: the comma and line break that separate it from the one before.
    void separate();
    void open(char bracket);
    void close(char bracket);
    void newline(std::size_t depth);

    std::string& out_;
    int indent_;
    // Per open container, how many entries it has so far.
    std::vector<std::size_t> counts_;
    bool after_key_ = false;
};

// The bytes of `text` as a JSON string's content, escaped as the dump does.
void append_escaped_json(std::string& out, std::string_view text);

}  // namespace base
