/*
 * Pins how a command's inputs are read from a call into typed values, and the exact text of each
 * refusal. One table pairs a payload and key with a reader and the value or message it must give;
 * a single loop runs it, every reader wrapped to yield JSON so that results compare alike. A
 * smaller table sends payloads through a two-input adapter and checks the reply the caller would
 * receive. Inputs that depend on the application (calling window, managed state, the application a
 * channel belongs to) are read through a fixture holding a built one, because the table's calls
 * carry only an empty application.
 */
#include "shell/arguments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/replies.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless/backend.hpp"

namespace {

using base::Json;
using shell::ArgumentRequest;

// The expected messages below spell this name out literally, so renaming it means editing them as
// well.
constexpr std::string_view command = "show_pet";

// Parsing from text keeps the number kinds the parser assigns, which the integer cases depend on:
// 3.0 and 1e3 arrive as floating point, not as integers.
shell::Payload json(std::string_view text) { return Json::parse(text); }
// The bytes cases expect a refusal for the kind of payload alone, so these three values don't
// affect any result.
shell::Payload bytes() { return shell::Bytes{1, 2, 3}; }

// The application here is default-constructed, so only readers that ask nothing of a running one
// can use this call; call_from in the fixture supplies a real one. The label "pet" is what the
// channel case expects back as its window.
shell::CommandCall call_with(shell::Payload payload, shell::ReplyChannel reply = {}) {
    return shell::CommandCall{std::string(command), shell::App{}, "pet", std::move(payload), std::move(reply)};
}

// Every reader under test, with its result turned into JSON so one table holds them all.
using Reader = std::function<base::Result<Json>(const ArgumentRequest&)>;

// The standard library here has no expected::transform yet.
template <class T, class F>
base::Result<Json> as_json(base::Result<T> read, F convert) {
    // The reader's message is passed on unchanged, so the table compares the text the reader
    // itself produced.
    if (!read) return base::fail(read.error());
    return convert(*read);
}

// T is deduced from the reader's signature, so any function taking just a request fits if JSON can
// be built from its value. Readers that also need an element or member converter get their own
// lambda below.
template <class T>
Reader plain(base::Result<T> (*read)(const ArgumentRequest&)) {
    return [read](const ArgumentRequest& request) { return as_json(read(request), [](T v) { return Json(v); }); };
}

const Reader text = plain(shell::read_text);
const Reader u32 = plain(shell::read_u32);
const Reader u64 = plain(shell::read_u64);
const Reader i64 = plain(shell::read_i64);
const Reader number = plain(shell::read_number);
const Reader boolean = plain(shell::read_bool);
// An empty optional becomes JSON null, so a row expecting null means the read succeeded without a
// value, not that it failed.
const Reader optional_u64 = [](const ArgumentRequest& request) {
    return as_json(shell::read_optional<std::uint64_t>(request, shell::u64_value),
                   [](std::optional<std::uint64_t> v) { return v ? Json(*v) : Json(nullptr); });
};
// The element converter supplies the error for a bad element, reported under the list's key
// without an index: ["a",2,null] fails on the 2, and the null after it is never mentioned.
const Reader text_list = [](const ArgumentRequest& request) {
    return as_json(shell::read_list<std::string>(request, shell::text_value),
                   [](const std::vector<std::string>& v) { return Json(v); });
};
// The channel's application is left out of the JSON, since these calls only have an empty one;
// ChannelIsBoundToTheCallersApp checks it.
const Reader page_channel = [](const ArgumentRequest& request) {
    return as_json(shell::read_channel(request), [](const shell::PageChannel& c) {
        return Json{{"window", c.window_label}, {"id", c.id}};
    });
};
// A record whose reader wants an object with a "size" member.
const Reader size_record = [](const ArgumentRequest& request) {
    // The callback returns bare descriptions. The record rows expect them inside the usual
    // "invalid args" text, so adding the key and command is read_record's part.
    return shell::read_record<std::uint32_t>(request, [](const Json& value) -> base::Result<std::uint32_t> {
        if (!value.is_object()) return base::fail(shell::invalid_type(value, "struct Size"));
        // Checked before indexing, so {} ends with this message and never reaches u32_value.
        if (!value.contains("size")) return base::fail("missing field `size`");
        return shell::u32_value(value["size"]);
    });
};

// Builds the full refusal around a description: key "on" with "x" gives "invalid args `on` for
// command `show_pet`: x".
std::string wrapped(std::string_view key, std::string_view description) {
    return "invalid args `" + std::string(key) + "` for command `show_pet`: " + std::string(description);
}

struct Case {
    std::string label;
    shell::Payload payload;
    Reader read;
    std::string key;
    // Holds either the value or the failure text, and the loop first requires the reader to end
    // the same way.
    base::Result<Json> expected;
};

std::vector<Case> cases() {
    // Shared by an object without the key and by array, string and null payloads: a payload that
    // isn't an object counts as one lacking the key.
    const std::string missing_id = wrapped("id", "command show_pet missing required key id");
    // A bytes payload is an error even for an optional input; only an absent key, a null or a
    // non-object JSON payload reads as no value.
    const std::string bytes_id =
        wrapped("id", "command show_pet expected a value for key id but the IPC call used a bytes payload");
    // Malformed channel strings are reported without the wrapper, so those messages name neither
    // key nor command. A channel value that isn't a string still gets the wrapped form.
    const std::string channel_format = "expected a string in the `__CHANNEL__:ID` format";
    // Where a number is too large, the wording depends on how it parsed. 4294967296 still fits a
    // 64-bit integer, so u32 reports an invalid value; 18446744073709551616 is one past the u64
    // maximum and parses as floating point, so u64 reports an invalid type.
    return {
        // Finding the key.
        {"array payload", json("[1]"), u64, "id", base::fail(missing_id)},
        {"string payload", json(R"("id")"), u64, "id", base::fail(missing_id)},
        {"null payload", json("null"), u64, "id", base::fail(missing_id)},
        {"absent member", json(R"({"other":1})"), u64, "id", base::fail(missing_id)},
        {"key differing in case", json(R"({"ID":1})"), u64, "id", base::fail(missing_id)},
        {"extra members ignored", json(R"({"before":"x","id":7,"after":[1]})"), u64, "id", Json(7)},
        {"bytes payload", bytes(), u64, "id", base::fail(bytes_id)},
        {"empty key", json(R"({"":1})"), u64, "",
         base::fail(wrapped("", "command show_pet has an argument with no name with a non-optional value"))},
        // Optional inputs.
        {"optional bytes payload", bytes(), optional_u64, "id", base::fail(bytes_id)},
        {"optional absent", json("{}"), optional_u64, "id", Json(nullptr)},
        {"optional null", json(R"({"id":null})"), optional_u64, "id", Json(nullptr)},
        {"optional on array payload", json("[1]"), optional_u64, "id", Json(nullptr)},
        {"optional given", json(R"({"id":5})"), optional_u64, "id", Json(5)},
        {"optional mismatch", json(R"({"id":"5"})"), optional_u64, "id",
         base::fail(wrapped("id", R"(invalid type: string "5", expected u64)"))},
        // Unsigned integers.
        {"u64 negative", json(R"({"id":-1})"), u64, "id",
         base::fail(wrapped("id", "invalid value: integer `-1`, expected u64"))},
        {"u64 whole float", json(R"({"id":3.0})"), u64, "id",
         base::fail(wrapped("id", "invalid type: floating point `3.0`, expected u64"))},
        {"u64 exponent", json(R"({"id":1e3})"), u64, "id",
         base::fail(wrapped("id", "invalid type: floating point `1000.0`, expected u64"))},
        {"u64 fraction", json(R"({"id":2.5})"), u64, "id",
         base::fail(wrapped("id", "invalid type: floating point `2.5`, expected u64"))},
        {"u64 max", json(R"({"id":18446744073709551615})"), u64, "id", Json(18446744073709551615ULL)},
        {"u64 beyond 64 bits", json(R"({"id":18446744073709551616})"), u64, "id",
         base::fail(wrapped("id", "invalid type: floating point `18446744073709552000.0`, expected u64"))},
        {"u64 boolean", json(R"({"id":true})"), u64, "id",
         base::fail(wrapped("id", "invalid type: boolean `true`, expected u64"))},
        {"u32 max", json(R"({"id":4294967295})"), u32, "id", Json(4294967295U)},
        {"u32 above range", json(R"({"id":4294967296})"), u32, "id",
         base::fail(wrapped("id", "invalid value: integer `4294967296`, expected u32"))},
        // Signed integers.
        {"i64 min", json(R"({"id":-9223372036854775808})"), i64, "id", Json(INT64_MIN)},
        {"i64 above range", json(R"({"id":9223372036854775808})"), i64, "id",
         base::fail(wrapped("id", "invalid value: integer `9223372036854775808`, expected i64"))},
        {"i64 small float", json(R"({"id":1e-7})"), i64, "id",
         base::fail(wrapped("id", "invalid type: floating point `0.0000001`, expected i64"))},
        // Numbers, text, booleans: no conversion between JSON types.
        {"number from integer", json(R"({"x":3})"), number, "x", Json(3.0)},
        {"number from text", json(R"({"x":"3"})"), number, "x",
         base::fail(wrapped("x", R"(invalid type: string "3", expected f64)"))},
        {"text", json(R"({"name":"Mochi"})"), text, "name", Json("Mochi")},
        {"text from integer", json(R"({"name":5})"), text, "name",
         base::fail(wrapped("name", "invalid type: integer `5`, expected a string"))},
        {"text from null", json(R"({"name":null})"), text, "name",
         base::fail(wrapped("name", "invalid type: null, expected a string"))},
        {"text from map", json(R"({"name":{}})"), text, "name",
         base::fail(wrapped("name", "invalid type: map, expected a string"))},
        {"bool", json(R"({"on":false})"), boolean, "on", Json(false)},
        {"bool from 1", json(R"({"on":1})"), boolean, "on",
         base::fail(wrapped("on", "invalid type: integer `1`, expected a boolean"))},
        {"bool from text", json(R"({"on":"true"})"), boolean, "on",
         base::fail(wrapped("on", R"(invalid type: string "true", expected a boolean)"))},
        // Lists and records.
        {"list", json(R"({"names":["a","b"]})"), text_list, "names", Json({"a", "b"})},
        {"empty list", json(R"({"names":[]})"), text_list, "names", Json::array()},
        {"list with a bad element", json(R"({"names":["a",2,null]})"), text_list, "names",
         base::fail(wrapped("names", "invalid type: integer `2`, expected a string"))},
        {"list from map", json(R"({"names":{"a":1}})"), text_list, "names",
         base::fail(wrapped("names", "invalid type: map, expected a sequence"))},
        {"record", json(R"({"pet":{"size":3}})"), size_record, "pet", Json(3)},
        {"record error", json(R"({"pet":{}})"), size_record, "pet",
         base::fail(wrapped("pet", "missing field `size`"))},
        {"record of wrong type", json(R"({"pet":[1]})"), size_record, "pet",
         base::fail(wrapped("pet", "invalid type: sequence, expected struct Size"))},
        // Page channels.
        {"channel", json(R"({"onEvent":"__CHANNEL__:42"})"), page_channel, "onEvent", Json{{"window", "pet"}, {"id", 42}}},
        {"channel without id", json(R"({"onEvent":"__CHANNEL__:"})"), page_channel, "onEvent",
         base::fail("invalid channel value `__CHANNEL__:`, " + channel_format)},
        {"channel with sign", json(R"({"onEvent":"__CHANNEL__:+1"})"), page_channel, "onEvent",
         base::fail("invalid channel value `__CHANNEL__:+1`, " + channel_format)},
        {"channel with trailing text", json(R"({"onEvent":"__CHANNEL__:1x"})"), page_channel, "onEvent",
         base::fail("invalid channel value `__CHANNEL__:1x`, " + channel_format)},
        {"channel prefix in other case", json(R"({"onEvent":"__channel__:1"})"), page_channel, "onEvent",
         base::fail("invalid channel value `__channel__:1`, " + channel_format)},
        {"channel id beyond 64 bits", json(R"({"onEvent":"__CHANNEL__:18446744073709551616"})"), page_channel,
         "onEvent", base::fail("invalid channel value `__CHANNEL__:18446744073709551616`, " + channel_format)},
        {"channel from integer", json(R"({"onEvent":5})"), page_channel, "onEvent",
         base::fail(wrapped("onEvent", "invalid type: integer `5`, expected a string"))},
    };
}

TEST(CommandsArguments, ReadsEachInputByItsRule) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.label);
        const shell::CommandCall call = call_with(c.payload);
        const auto got = c.read(ArgumentRequest{command, c.key, call});
        // Both sides must agree before either is dereferenced below. A mismatch ends the whole
        // test, so later rows don't run; the trace label tells which row it was.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->dump() : got.error());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_EQ(got.error(), c.expected.error());
        }
    }
}

// A command with two inputs answers with the first one that fails.
void rename_pet_adapter(shell::CommandCall call) {
    // Inputs are read in a fixed order with a return at the first failure, so a bad name hides a
    // bad age whatever their order in the payload. Each path answers once.
    const auto name = shell::read_text({"rename_pet", "name", call});
    if (!name) return shell::answer(call.reply, base::Result<Json>(base::fail(name.error())));
    const auto age = shell::read_u32({"rename_pet", "age", call});
    if (!age) return shell::answer(call.reply, base::Result<Json>(base::fail(age.error())));
    shell::answer(call.reply, base::Result<Json>(Json{{"name", *name}, {"age", *age}}));
}

TEST(CommandsArguments, AdapterReportsTheFirstBadInput) {
    struct AdapterCase {
        std::string payload;
        shell::Reply expected;
    };
    // In the first row both inputs are bad and age comes first in the text, yet the reply is about
    // name. Error replies are JSON strings, hence the quotes inside the raw literals.
    const std::vector<AdapterCase> table = {
        {R"({"age":-1,"name":5})",
         {false, R"("invalid args `name` for command `rename_pet`: invalid type: integer `5`, expected a string")"}},
        {R"({"name":"Mochi"})",
         {false, R"("invalid args `age` for command `rename_pet`: command rename_pet missing required key age")"}},
        {R"({"name":"Mochi","age":3})", {true, R"({"name":"Mochi","age":3})"}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.payload);
        std::vector<shell::Reply> replies;
        // Replies are collected rather than overwritten, so a second answer would show up in the
        // count. Nothing waits here: the adapter has to answer before it returns.
        rename_pet_adapter(call_with(json(c.payload), shell::ReplyChannel([&](shell::Reply r) { replies.push_back(r); })));
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_EQ(replies[0].success, c.expected.success);
        // Compared as text, so member order counts: name must come out before age.
        EXPECT_EQ(replies[0].json, c.expected.json);
    }
}

// Injected inputs come from the application, so these run against a headless one
// with a single window, "pet".
struct PetSettings {
    int volume = 3;
};

// GoogleTest builds a new fixture for each test, so state managed in one is absent from the next;
// the state test needs that for its first, failing read.
class CommandsInjectedInputs : public testing::Test {
protected:
    // The work sits in SetUp because the ASSERT macros return from the function, which a
    // constructor doesn't allow. The application's loop is never run, so the tests use only what
    // works without it.
    void SetUp() override {
        auto built = shell::AppBuilder().build(
            shell::AppConfig{}, std::make_shared<shell::headless::HeadlessBackend>(),
            std::make_shared<runtime::Runtime>(std::make_shared<runtime::ManualClock>(), 1));
        ASSERT_TRUE(built) << built.error();
        app_ = *built;
        shell::WindowDescription pet;
        pet.label = "pet";
        ASSERT_TRUE(app_.create_window(pet));
    }

    // The label isn't checked against existing windows, which lets a test pose as a caller that
    // has none. The payload starts as an empty object.
    shell::CommandCall call_from(std::string label) const {
        return shell::CommandCall{std::string(command), app_, std::move(label), Json::object(), {}};
    }

    shell::App app_;
};

TEST_F(CommandsInjectedInputs, CallingWindowIsTheWindowOfTheCallersLabel) {
    const auto call = call_from("pet");
    const auto window = shell::read_calling_window({command, "window", call});
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(window->label(), "pet");

    // No window is labelled "settings", so the look-up fails, with a message that names neither
    // the key nor the command.
    const auto stray = call_from("settings");
    const auto missing = shell::read_calling_window({command, "window", stray});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the calling webview is not the webview of a window with a page of its own");
}

TEST_F(CommandsInjectedInputs, StateIsTheManagedValueOfItsType) {
    const auto call = call_from("pet");
    const auto missing = shell::read_state<PetSettings>({command, "settings", call});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "state not managed for field `settings` on command `show_pet`. You must call `.manage()` before "
              "using this command");

    auto settings = std::make_shared<PetSettings>();
    // The call was made before this, yet the next read finds the value: the call's copy of the
    // application shares its state with app_.
    app_.manage(settings);
    const auto found = shell::read_state<PetSettings>({command, "settings", call});
    ASSERT_TRUE(found) << found.error();
    // Comparing addresses shows that the reader hands out the managed object itself, not a copy.
    EXPECT_EQ(found->get(), settings.get());
}

TEST_F(CommandsInjectedInputs, ChannelIsBoundToTheCallersApp) {
    auto call = call_from("pet");
    call.payload = Json{{"onEvent", "__CHANNEL__:9"}};
    const auto channel = shell::read_channel({command, "onEvent", call});
    ASSERT_TRUE(channel) << channel.error();
    EXPECT_TRUE(channel->app == app_);
}

}  // namespace
