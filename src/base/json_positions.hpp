#pragma once
// Where the values of a parsed JSON text stand in that text, so that a reader
// that refuses a value after parsing can say where the fault is. The index is
// built on request, from the text and the value the strict reader made of it;
// readers that do not report positions pay nothing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"

namespace base {

class JsonTextPositions {
public:
    // `root` must be the value parsed from `text` (parse_strict_json) and must stay
    // where it is while the index is used: entries are keyed by the values' addresses.
    static JsonTextPositions index(std::string_view text, const Json& root);

    // The byte offset where the value begins.
    std::optional<std::size_t> start_of(const Json& value) const;
    // The byte offset of a container's closing bracket or brace.
    std::optional<std::size_t> end_of(const Json& value) const;
    // The byte offset of the opening quote of `key` in `object`; `occurrence` 1 is the
    // key's first repeat. A repeated key's value is indexed at its last occurrence.
    std::optional<std::size_t> key_of(const Json& object, const std::string& key, std::size_t occurrence = 0) const;

private:
    struct Entry {
        std::size_t start = 0;
        std::size_t end = 0;
        std::unordered_map<std::string, std::vector<std::size_t>> keys;
    };
    std::unordered_map<const Json*, Entry> entries_;
    friend class JsonPositionScanner;
};

// " at line L, column C" for a byte offset of `text`; lines and columns count from 1,
// columns in characters.
std::string text_position_suffix(std::string_view text, std::size_t offset);

}  // namespace base
