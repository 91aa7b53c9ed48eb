/*
 * Checks how results become replies, each a success flag with JSON text. The first two tests call
 * the reply builders directly and inspect the text. The last passes results through a ReplyChannel
 * whose callback appends to a vector, which shows the order, shape and number of the answers sent.
 */
#include "shell/replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::Json;

struct ReplyCase {
    std::string label;
    shell::Reply got;
    shell::Reply expected;
};

TEST(CommandsReplies, WritesEachKindOfAnswer) {
    // The compact case puts "b" before "a", so sorted keys would fail it. In the raw string of the
    // text error, \n is a backslash and a letter, the JSON escape for the real newline passed in.
    const std::vector<ReplyCase> table = {
        {"null result", shell::success_reply(nullptr), {true, "null"}},
        {"compact result", shell::success_reply(Json::parse(R"({ "b": [1, 2], "a": "x y" })")),
         {true, R"({"b":[1,2],"a":"x y"})"}},
        {"text error unchanged", shell::error_reply("bad `key`: \"quoted\"\n"),
         {false, R"("bad `key`: \"quoted\"\n")"}},
        {"object error keeps its keys in order",
         shell::error_object_reply(Json{{"kind", "notFound"}, {"message", "no pet"}}),
         {false, R"({"kind":"notFound","message":"no pet"})"}},
        {"object error without optional key", shell::error_object_reply(Json{{"kind", "busy"}}),
         {false, R"({"kind":"busy"})"}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.got.success, c.expected.success);
        EXPECT_EQ(c.got.json, c.expected.json);
    }
}

TEST(CommandsReplies, UnwritableResultBecomesAJsonError) {
    // The byte 0xff never occurs in UTF-8, so this string has no JSON form; the reply must become
    // a failure whose text still parses.
    const Json result{{"name", "Mochi\xff"}};
    const auto reply = shell::success_reply(result);
    EXPECT_FALSE(reply.success);
    const auto value = Json::parse(reply.json);
    ASSERT_TRUE(value.is_string()) << reply.json;
    EXPECT_TRUE(value.get<std::string>().starts_with("JSON error: ")) << reply.json;
    EXPECT_GT(value.get<std::string>().size(), std::string("JSON error: ").size());

    const auto object = shell::error_object_reply(result);
    EXPECT_FALSE(object.success);
    EXPECT_TRUE(Json::parse(object.json).is_string()) << object.json;
}

TEST(CommandsReplies, AnswersGoOutOnceWithTheRightShape) {
    std::vector<shell::Reply> sent;
    auto channel = [&] { return shell::ReplyChannel([&](shell::Reply r) { sent.push_back(std::move(r)); }); };

    shell::answer(channel(), base::Status{});
    shell::answer(channel(), base::Status(base::fail("no pet")));
    shell::answer(channel(), base::Result<Json>(Json{{"id", 1}}));
    shell::answer(channel(), base::Result<Json>(base::fail("too fast")));
    // Value and error are both Json here, so std::unexpect is what picks the error side.
    shell::answer_object_error(channel(), std::expected<Json, Json>(std::unexpect, Json{{"kind", "busy"}}));
    shell::answer_object_error(channel(), std::expected<Json, Json>(Json(true)));

    const std::vector<shell::Reply> expected = {
        {true, "null"},         {false, R"("no pet")"},         {true, R"({"id":1})"},
        {false, R"("too fast")"}, {false, R"({"kind":"busy"})"}, {true, "true"},
    };
    // Stops before the loop could index past the end of expected.
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].success, expected[i].success);
        EXPECT_EQ(sent[i].json, expected[i].json);
    }

    sent.clear();
    // Both answers share one channel, unlike the fresh one per call above, so the second must be
    // dropped.
    const auto once = channel();
    shell::answer(once, base::Result<Json>(Json("first")));
    shell::answer(once, base::Status(base::fail("second")));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].json, R"("first")");
}

}  // namespace
