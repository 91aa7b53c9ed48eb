/*
 * Holds two JSON readers to their contract. The strict one refuses malformed, oversized or too
 * deeply nested text and lists the paths of repeated keys; the general one has the same size and
 * depth bounds but skips a leading byte-order mark and lets a repeated key's last value win
 * quietly. Small generators build the hostile inputs, so a case can reach 200,000 levels without
 * stored data. Each parse result is tested for success first and only then read for its value or
 * its error text. The final test covers the wording used when a value has the wrong type.
 */
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Depth 2 gives [[]]. The innermost array holds nothing, so the nesting equals depth exactly and a
// caller can probe the limit itself or one level above it.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"a":{"a":null}}. The null adds no level, so the braces alone make up the depth.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "null" + std::string(depth, '}');
}

// Puts a slash before each step, so the steps list, 1 and k read /list/1/k. A slash inside a key
// is not escaped, so test keys must not contain one.
std::string path_text(const base::JsonPath& path) {
    std::string text;
    for (const auto& step : path) text += "/" + step;
    return text;
}

// The name only labels a failure. The error_part is looked for anywhere in the message, so a row
// ties the refusal to its reason without fixing the whole wording.
struct RefusedCase {
    const char* name;
    std::string text;
    std::string error_part;
};

TEST(StrictJson, RefusesWhatTheGeneralParserWouldResolveQuietly) {
    // The unclosed row has no closing bracket at all, yet must be refused for its depth, so the
    // bound has to act while brackets are still opening. The row of spaces is one byte over the
    // size bound and must be refused for its size, not for holding no value.
    const std::vector<RefusedCase> cases = {
        {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
        {"trailing value", "{} {}", ""},
        {"trailing garbage", "{\"a\":1} x", ""},
        {"empty text", "", ""},
        {"unclosed object", "{", ""},
        {"invalid UTF-8 in a string", "{\"a\":\"\xFF\"}", ""},
        {"overlong UTF-8 encoding", "{\"a\":\"\xC0\xAF\"}", ""},
        {"lone surrogate escape", R"({"a":"\ud800"})", ""},
        {"number beyond a double", R"({"a":1e400})", "1e400"},
        {"nesting too deep", nested_arrays(base::kMaxStrictJsonDepth + 1), "nesting deeper"},
        {"nesting far too deep", nested_arrays(200'000), "nesting deeper"},
        {"objects nested far too deep", nested_objects(200'000), "nesting deeper"},
        {"unclosed nesting far too deep", std::string(200'000, '['), "nesting deeper"},
        {"text too long", std::string(base::kMaxJsonTextBytes + 1, ' '), "larger than"},
    };
    for (const auto& c : cases) {
        const auto parsed = base::parse_strict_json(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.name << ": " << parsed.error();
    }
}

// The general reader has the same bounds: a message, a manifest or a file that
// nests too deep is refused before any value is built, so nothing that copies
// or prints the value later can run out of stack.
TEST(StrictJson, GeneralReaderRefusesHostileNestingAndSize) {
    // The third text hides the arrays under an object member, so the depth bound has to follow
    // nesting through a message's outer object too.
    for (const auto& text : {nested_arrays(200'000), nested_objects(200'000), "{\"payload\":" + nested_arrays(200'000) + "}",
                             std::string(base::kMaxJsonTextBytes + 1, ' ')}) {
        const auto parsed = base::parse_json(text);
        ASSERT_FALSE(parsed);
    }
    // Exactly the limit still parses: the bound refuses what lies above it, not the limit itself.
    EXPECT_TRUE(base::parse_json(nested_arrays(base::kMaxStrictJsonDepth)));
    // Key a stays in first place and ends with 3, its last value. The strict reader would refuse
    // this text for its mark.
    const auto lenient = base::parse_json("\xEF\xBB\xBF{\"a\":1,\"b\":2,\"a\":3}");
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->dump(), R"({"a":3,"b":2})");
}

// The repeats sit at the top level, in a nested object, in an array element and below two nested
// arrays. Array steps count from zero, so the second element of list gives /list/1/k.
TEST(StrictJson, ReportsRepeatedKeysWhereTheyAre) {
    const auto parsed = base::parse_strict_json(
        R"({"petScale":1,"a":{"b":1,"c":2,"b":3},"list":[{"k":1},{"k":1,"k":2}],"petScale":2,"x":[[{"q":{"r":0,"r":1}}]]})");
    ASSERT_TRUE(parsed) << parsed.error();
    std::vector<std::string> paths;
    for (const auto& path : parsed->repeated_keys) paths.push_back(path_text(path));
    // Sorting keeps the check independent of the order in which the reader reports repeats.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/a/b", "/list/1/k", "/petScale", "/x/0/0/q/r"}));
    // Each member keeps its first place and its last value.
    EXPECT_EQ(parsed->value.dump(),
              R"({"petScale":2,"a":{"b":3,"c":2},"list":[{"k":1},{"k":2}],"x":[[{"q":{"r":1}}]]})");
    // The two a keys belong to different objects, so neither is a repeat.
    EXPECT_TRUE(base::parse_strict_json(R"({"a":1,"b":{"a":2}})")->repeated_keys.empty());
}

// An object of many keys is read in one pass; its order and a late repeat survive.
TEST(StrictJson, LargeObjectsKeepOrderAndRepeats) {
    constexpr int kKeys = 60'000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Each member written by the loop ends in a comma, so this one completes the object. It
    // repeats the very first key, as far from the original as the text allows.
    text += "\"k0\":-1}";
    const auto parsed = base::parse_strict_json(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // The text has 60,001 members, but the second k0 merges into the first and leaves 60,000.
    ASSERT_EQ(parsed->value.size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ(parsed->value.begin().key(), "k0");
    EXPECT_EQ(parsed->value.begin().value(), -1);
    // The last key is k59999: the late repeat changed k0 where it stood and did not move it to the
    // end.
    EXPECT_EQ((--parsed->value.end()).key(), "k" + std::to_string(kKeys - 1));
    EXPECT_EQ(parsed->value["k12345"], 12345);
    ASSERT_EQ(parsed->repeated_keys.size(), 1U);
    EXPECT_EQ(path_text(parsed->repeated_keys[0]), "/k0");
}

TEST(StrictJson, KeepsKeyOrderAndLiteralKinds) {
    const auto parsed = base::parse_strict_json(" \r\n{\"z\":2.0,\"a\":[1,-1,1.5e0],\"m\":{\"a\":null}}\t\n");
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& value = parsed->value;
    EXPECT_EQ(value.dump(), R"({"z":2.0,"a":[1,-1,1.5],"m":{"a":null}})");
    EXPECT_TRUE(value["z"].is_number_float());
    EXPECT_TRUE(value["a"][0].is_number_unsigned());
    // An unsigned number also counts as an integer, so the check after this one is what shows that
    // -1 is kept as signed.
    EXPECT_TRUE(value["a"][1].is_number_integer());
    EXPECT_FALSE(value["a"][1].is_number_unsigned());
}

// Key b occurs five times, once in each of five objects. Repeats are counted within one object,
// not over the whole text.
TEST(StrictJson, SameKeyInDifferentObjectsIsFine) {
    const auto parsed = base::parse_strict_json(R"({"b":{"b":1},"c":{"b":2},"d":[{"b":3},{"b":4}]})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->value["d"][1]["b"], 4);
    EXPECT_TRUE(parsed->repeated_keys.empty());
}

TEST(StrictJson, AcceptsNestingUpToTheLimit) {
    EXPECT_TRUE(base::parse_strict_json(nested_arrays(base::kMaxStrictJsonDepth)));
}

TEST(StrictJson, SkipUtf8BomRemovesOnlyOneLeadingMark) {
    EXPECT_EQ(base::skip_utf8_bom("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(base::skip_utf8_bom("{}"), "{}");
    // Removing one mark leaves the second in front, and the strict reader refuses it.
    EXPECT_FALSE(base::parse_strict_json(base::skip_utf8_bom("\xEF\xBB\xBF\xEF\xBB\xBF{}")));
    EXPECT_TRUE(base::parse_strict_json(base::skip_utf8_bom("\xEF\xBB\xBF {}")));
}

TEST(StrictJson, DescribesFoundValuesForTypeErrors) {
    // Scalars are described with their value, with a quote inside a string escaped again, while
    // arrays and objects are named by kind alone.
    const std::vector<std::pair<base::Json, std::string>> cases = {
        {base::Json(nullptr), "null"},
        {base::Json(true), "boolean `true`"},
        {base::Json(5u), "integer `5`"},
        {base::Json(-5), "integer `-5`"},
        {base::Json(2.0), "floating point `2.0`"},
        {base::Json("x\"y"), "string \"x\\\"y\""},
        {base::Json::array(), "sequence"},
        {base::Json::object(), "map"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(base::describe_json_value(value), text);
    EXPECT_EQ(base::invalid_type(base::Json("x"), "struct Settings"),
              "invalid type: string \"x\", expected struct Settings");
}

}  // namespace
