// The text writer must give exactly the bytes a value's dump gives, in both
// layouts, for every string and every shape, and fail where the dump fails.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/json_text.hpp"

namespace {

using base::Json;

// Gives the writer's output for one value; a negative indent selects the compact layout, as it
// does for dump.
std::string written(const Json& value, int indent) {
    std::string out;
    base::JsonTextWriter writer(out, indent);
    writer.value(value);
    return out;
}

// The reference output. The false argument keeps non-ASCII characters as they are instead of
// escaping them, and the strict handler makes broken UTF-8 throw rather than be replaced or
// dropped.
std::string dumped(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::strict);
}

TEST(JsonTextWriter, EscapesEveryStringAsTheDumpDoes) {
    // The length 10 given for the last text (3 + 1 + 6) keeps the zero byte and what follows it;
    // without it the string would end at "nul".
    std::vector<std::string> texts = {"", "plain", "\"quoted\" \\ back/slash", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
                                      "del\x7F", "</script>", std::string("nul\0inside", 10)};
    // Covers the control characters 0x00 to 0x1F, each with a plain character on both sides so
    // that the switch into and out of an escape is tested too.
    for (int byte = 0; byte < 0x20; ++byte) texts.push_back("<" + std::string(1, static_cast<char>(byte)) + ">");
    for (const auto& text : texts) {
        // The text appears as a key, as a member's value and inside an array, since each of these
        // places has to escape it alike.
        const Json value = {{text, text}, {"list", {text, 1}}};
        // -1 writes everything on one line, 0 breaks lines without indenting, and 2 does both.
        for (const int indent : {-1, 0, 2}) EXPECT_EQ(written(value, indent), dumped(value, indent)) << text;
    }
}

TEST(JsonTextWriter, RefusesBrokenUtf8WithTheDumpsError) {
    const std::string broken[] = {
        "lone \x80 continuation", "overlong \xC0\xAF", "surrogate \xED\xA0\x80", "too high \xF4\x90\x80\x80",
        "not a lead \xF5\x80", "cut at the end \xE6\x97",
    };
    // The dump's own message is captured first and serves as the expectation, so the writer must
    // agree on the wording and on the reported position, such as index 5 for the byte after "lone
    // ".
    for (const auto& text : broken) {
        std::string dump_error;
        try {
            (void)dumped(Json(text), -1);
        } catch (const Json::exception& error) {
            dump_error = error.what();
        }
        ASSERT_FALSE(dump_error.empty()) << text;
        // A broken key and a broken value must give the same message, although the writer has
        // already put other text into `out` by then.
        for (const bool as_key : {false, true}) {
            std::string out;
            base::JsonTextWriter writer(out, 2);
            try {
                writer.begin_object();
                if (as_key) {
                    writer.key(text);
                } else {
                    writer.key("k");
                    writer.string(text);
                }
                ADD_FAILURE() << "written: " << text;
            } catch (const Json::exception& error) {
                EXPECT_EQ(error.what(), dump_error);
            }
        }
    }
}

// Random values of every kind and depth, empty containers included.
Json random_value(std::mt19937& random, int depth) {
    // Past depth 3 only the scalar kinds 0 to 5 can be drawn, which ends the recursion: containers
    // occur at depths 0 to 3, and the deepest values sit at depth 4.
    const int kind = std::uniform_int_distribution<int>(0, depth > 3 ? 5 : 7)(random);
    switch (kind) {
        case 0: return nullptr;
        case 1: return random() % 2 == 0;
        // The generator yields 32-bit numbers, so the product stays below 2^44 in size and the
        // signed arithmetic cannot overflow.
        case 2: return static_cast<std::int64_t>(random()) - static_cast<std::int64_t>(random()) * 4096;
        // One of the three largest unsigned 64-bit numbers, which a writer going through a signed
        // type would get wrong.
        case 3: return std::uint64_t{18446744073709551615u} - random() % 3;
        case 4: return std::uniform_real_distribution<double>(-1e6, 1e6)(random);
        case 5: {
            std::string text;
            const char alphabet[] = {'a', '"', '\\', '\n', '\x01', '\x7f', '/', ' '};
            for (auto n = random() % 6; n > 0; --n) text += alphabet[random() % sizeof alphabet];
            return text;
        }
        case 6: {
            Json array = Json::array();
            for (auto n = random() % 4; n > 0; --n) array.push_back(random_value(random, depth + 1));
            return array;
        }
        default: {
            Json object = Json::object();
            for (auto n = random() % 4; n > 0; --n) {
                // Only ten keys are possible, so a repeated one replaces the earlier member and
                // the object may end up with fewer than n.
                object["k" + std::to_string(random() % 10)] = random_value(random, depth + 1);
            }
            return object;
        }
    }
}

TEST(JsonTextWriter, WritesAnyValueInBothLayoutsAsTheDumpDoes) {
    // The fixed seed repeats the same 500 values on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        const Json value = random_value(random, 0);
        for (const int indent : {-1, 2, 4}) ASSERT_EQ(written(value, indent), dumped(value, indent)) << value.dump();
    }
}

}  // namespace
