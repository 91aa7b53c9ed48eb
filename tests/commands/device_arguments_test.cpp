// The device tools' argument records in their object and array forms.
#include "commands/device_arguments.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using base::Json;

// The object form is read by key and the array form by position, yet both fill the same record. In
// the array, "Documents" in place 0 becomes the path and true in place 1 becomes recursive.
TEST(DeviceArguments, ObjectAndArrayFormsReadAlike) {
    // The unknown key "extra" does not make the read fail, and the absent entry limit takes its
    // default of 2000.
    auto object = commands::fs_list_args_value(Json::parse(R"({"path":"Documents","recursive":true,"extra":1})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->path, "Documents");
    EXPECT_TRUE(object->recursive);
    EXPECT_EQ(object->max_entries, 2000u);
    // Two elements are enough although the record has four fields: the trailing ones that are left
    // out take their defaults, so show_hidden stays false.
    auto array = commands::fs_list_args_value(Json::parse(R"(["Documents",true])"));
    ASSERT_TRUE(array);
    EXPECT_TRUE(array->recursive);
    EXPECT_FALSE(array->show_hidden);
    EXPECT_EQ(commands::fs_stat_args_value(Json::parse(R"(["x"])"))->path, "x");
}

// One reader serves every case, so the JSON shape alone decides the text. A value that is neither
// map nor sequence is refused with the record's name, while a wrong value inside the map is
// refused with the type the field wants.
TEST(DeviceArguments, RefusalsNameTheRecordAndTheProblem) {
    struct Case {
        const char* json;
        const char* error;
    };
    for (const auto& c : {
             Case{"null", "invalid type: null, expected struct FsStatArgs"},
             Case{R"("x")", "invalid type: string \"x\", expected struct FsStatArgs"},
             Case{"{}", "missing field `path`"},
             Case{"[]", "invalid length 0, expected struct FsStatArgs with 1 element"},
             Case{R"(["a","b"])", "invalid length 2, expected struct FsStatArgs with 1 element"},
             Case{R"({"path":1})", "invalid type: integer `1`, expected a string"},
         }) {
        auto read = commands::fs_stat_args_value(Json::parse(c.json));
        // The error can be looked at only once the read is known to have failed, so a read that
        // succeeds ends the test here.
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error(), c.error) << c.json;
    }
}

// A field can be left out for two reasons: it is optional, or it has a default. Null is accepted
// in the first case and refused in the second, which the pairs below tell apart.
TEST(DeviceArguments, NullMeansAbsentOnlyWhereTheRecordSaysSo) {
    auto grep = commands::fs_grep_args_value(Json::parse(R"({"path":"p","pattern":"x","glob":null})"));
    ASSERT_TRUE(grep);
    EXPECT_FALSE(grep->glob);
    // Leaving ignoreCase out is fine, as the read above shows, but an explicit null does not stand
    // for its default.
    EXPECT_FALSE(commands::fs_grep_args_value(Json::parse(R"({"path":"p","pattern":"x","ignoreCase":null})")));
    EXPECT_FALSE(commands::script_args_value(Json::parse(R"({"script":"s","timeoutSecs":null})")));
    EXPECT_FALSE(commands::script_args_value(Json::parse(R"({"script":"s","timeoutSecs":1.5})")));
    EXPECT_FALSE(commands::script_args_value(Json::parse(R"({"script":"s","timeoutSecs":-1})")));
    EXPECT_FALSE(commands::clipboard_read_args_value(Json::parse(R"({"maxChars":null})")));
    // The empty object gives the default of 100000, whereas the null one line earlier is refused.
    EXPECT_EQ(commands::clipboard_read_args_value(Json::parse("{}"))->max_chars, 100000u);
    // 4294967296 is 2^32, one more than the largest value a 32-bit unsigned field can hold.
    EXPECT_FALSE(commands::browser_args_value(Json::parse(R"({"window":4294967296})")));
    EXPECT_TRUE(commands::browser_args_value(Json::parse(R"({"url":null,"js":""})")));
    EXPECT_FALSE(commands::browser_args_value(Json::parse("[1,2,3,4,5,6,7,8,9,10]")));
    // The action is required, while params takes any JSON: the object here is not what fails, and
    // the array in the next check is accepted.
    EXPECT_FALSE(commands::pim_args_value(Json::parse(R"({"params":{}})")));
    EXPECT_TRUE(commands::pim_args_value(Json::parse(R"({"action":"mail.send","params":[1]})")));
    // The integer 2 is accepted for a floating point field and reads as 2.0.
    auto geocode = commands::geocode_args_value(Json::parse(R"({"latitude":2,"longitude":1.5})"));
    ASSERT_TRUE(geocode);
    EXPECT_EQ(geocode->latitude, 2.0);
    EXPECT_EQ(geocode->limit, 3u);
    EXPECT_EQ(commands::fs_upload_args_value(Json::parse(R"({"path":"p"})"))->folder, "agent-inbox");
}

// Every kind of refusal the records give, once, with the record that gives it:
// the assistant reads these texts as they stand.
TEST(DeviceArguments, RefusalTextsOfEveryKind) {
    using Reader = std::function<base::Status(const Json&)>;
    // The readers return different record types, so one table cannot hold them directly. This
    // wraps a reader in a function that drops the record and passes the error text on unchanged.
    // The reader is captured by value, so the wrapper stays usable after this call returns.
    auto with = [](auto read) -> Reader {
        return [read](const Json& value) -> base::Status {
            auto result = read(value);
            if (!result) return base::fail(result.error());
            return base::ok();
        };
    };
    struct Case {
        const char* what;
        Reader read;
        const char* json;
        const char* error;
    };
    // The order of checks shows in the first three rows. {"pattern":5} reports the missing path,
    // not the wrong pattern type, because path is looked for first. [5] fails on element 0 before
    // the length matters, and ["p"] reads its path and then runs out, giving length 1. A negative
    // count is an invalid value, but a fraction is an invalid type.
    const Case cases[] = {
        {"fields are looked for in the record's order", with(commands::fs_find_args_value), R"({"pattern":5})",
         "missing field `path`"},
        {"the array form is read up to where it stops", with(commands::fs_find_args_value), "[5]",
         "invalid type: integer `5`, expected a string"},
        {"and stops too early", with(commands::fs_find_args_value), R"(["p"])",
         "invalid length 1, expected struct FsFindArgs with 4 elements"},
        {"too long", with(commands::fs_list_args_value), R"(["p",true,false,1,2])",
         "invalid length 5, expected struct FsListArgs with 4 elements"},
        {"one field", with(commands::clipboard_read_args_value), "[1,2]",
         "invalid length 2, expected struct ClipboardReadArgs with 1 element"},
        {"null where a default stands", with(commands::fs_grep_args_value),
         R"({"path":"p","pattern":"x","ignoreCase":null})", "invalid type: null, expected a boolean"},
        {"a negative count", with(commands::script_args_value), R"({"script":"s","timeoutSecs":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"a fraction", with(commands::script_args_value), R"({"script":"s","timeoutSecs":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {"beyond 32 bits", with(commands::browser_args_value), R"({"window":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"too long, all optional", with(commands::browser_args_value), "[1,2,3,4,5,6,7,8,9,10]",
         "invalid length 10, expected struct BrowserArgs with 9 elements"},
        {"any value but a required action", with(commands::pim_args_value), R"({"params":{}})",
         "missing field `action`"},
        {"a list of texts", with(commands::fs_tags_args_value), R"({"path":"p","set":[1]})",
         "invalid type: integer `1`, expected a string"},
        {"a text for a list", with(commands::fs_tags_args_value), R"({"path":"p","set":"x"})",
         "invalid type: string \"x\", expected a sequence"},
        {"a number for a place", with(commands::geocode_args_value), R"({"latitude":"north"})",
         "invalid type: string \"north\", expected f64"},
        {"granted roots", with(commands::granted_roots_value), "{}", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto read = c.read(Json::parse(c.json));
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.error) << c.what;
    }
}

}  // namespace
