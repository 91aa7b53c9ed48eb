#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct RefusedCase {
    const char* name;
    std::string text;
    std::string error_part;
};

TEST(StrictJson, RefusesWhatTheGeneralParserWouldResolveQuietly) {
    const std::vector<RefusedCase> cases = {
        {"repeated key", R"({"petScale":1,"petScale":2})", "duplicate field `petScale`"},
        {"repeated key in a nested object", R"({"a":{"b":1,"c":2,"b":3}})", "duplicate field `b`"},
        {"repeated key inside an array element", R"([{"k":1},{"k":1,"k":2}])", "duplicate field `k`"},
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
    };
    for (const auto& c : cases) {
        const auto parsed = base::parse_strict_json(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.name << ": " << parsed.error();
    }
}

TEST(StrictJson, KeepsKeyOrderAndLiteralKinds) {
    const auto parsed = base::parse_strict_json(" \r\n{\"z\":2.0,\"a\":[1,-1,1.5e0],\"m\":{\"a\":null}}\t\n");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->dump(), R"({"z":2.0,"a":[1,-1,1.5],"m":{"a":null}})");
    EXPECT_TRUE((*parsed)["z"].is_number_float());
    EXPECT_TRUE((*parsed)["a"][0].is_number_unsigned());
    EXPECT_TRUE((*parsed)["a"][1].is_number_integer());
    EXPECT_FALSE((*parsed)["a"][1].is_number_unsigned());
}

TEST(StrictJson, SameKeyInDifferentObjectsIsFine) {
    const auto parsed = base::parse_strict_json(R"({"b":{"b":1},"c":{"b":2},"d":[{"b":3},{"b":4}]})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["d"][1]["b"], 4);
}

TEST(StrictJson, AcceptsNestingUpToTheLimit) {
    EXPECT_TRUE(base::parse_strict_json(nested_arrays(base::kMaxStrictJsonDepth)));
}

TEST(StrictJson, SkipUtf8BomRemovesOnlyOneLeadingMark) {
    EXPECT_EQ(base::skip_utf8_bom("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(base::skip_utf8_bom("{}"), "{}");
    EXPECT_FALSE(base::parse_strict_json(base::skip_utf8_bom("\xEF\xBB\xBF\xEF\xBB\xBF{}")));
    EXPECT_TRUE(base::parse_strict_json(base::skip_utf8_bom("\xEF\xBB\xBF {}")));
}

TEST(StrictJson, DescribesFoundValuesForTypeErrors) {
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

TEST(StrictJson, NamedMembersHoldMapsWhoseRepeatedKeysReplace) {
    auto parsed = base::parse_strict_json(R"({"m":{"a":1,"b":2,"a":3},"r":{"m":{"x":1,"x":2}}})", {"m"});
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["m"], base::Json::parse(R"({"a":3,"b":2})"));
    EXPECT_EQ((*parsed)["r"]["m"]["x"], 2);
    // Records, and objects inside a map, still refuse a repeated key.
    EXPECT_EQ(base::parse_strict_json(R"({"m":{"a":{"k":1,"k":2}}})", {"m"}).error(), "duplicate field `k`");
    EXPECT_EQ(base::parse_strict_json(R"({"m":1,"m":2})", {"m"}).error(), "duplicate field `m`");
    EXPECT_EQ(base::parse_strict_json(R"([{"a":1,"a":2}])", {"a"}).error(), "duplicate field `a`");
}

}  // namespace
