#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/arguments.hpp"
#include "shell/replies.hpp"

namespace {

using base::Json;
using commands::CommandEntry;
using commands::CommandKind;

// What the adapters saw, in the order they ran.
std::vector<std::string>& ran() {
    static std::vector<std::string> names;
    return names;
}

void show_pet(shell::CommandCall call) {
    ran().push_back("show_pet");
    const auto id = shell::read_u64({"show_pet", "id", call});
    if (!id) return shell::answer(call.reply, base::Result<Json>(base::fail(id.error())));
    shell::answer(call.reply, base::Result<Json>(Json(*id)));
}

void get_settings(shell::CommandCall call) {
    ran().push_back("get_settings");
    shell::answer(call.reply, base::Result<Json>(Json{{"volume", 3}}));
}

void hide_pet(shell::CommandCall call) {
    ran().push_back("hide_pet");
    shell::answer(call.reply, base::Status{});
}

constexpr std::array table = {
    CommandEntry{"show_pet", CommandKind::Sync, show_pet},
    CommandEntry{"get_settings", CommandKind::Async, get_settings},
    CommandEntry{"hide_pet", CommandKind::Sync, hide_pet},
};

class CommandsDispatcher : public testing::Test {
protected:
    void SetUp() override { ran().clear(); }

    // Dispatches `name`; replies land in `replies_`.
    bool dispatch(std::string name, Json payload = Json::object()) {
        shell::ReplyChannel reply([this](shell::Reply r) { replies_.push_back(std::move(r)); });
        return dispatcher_.dispatch(shell::CommandCall{std::move(name), shell::App{}, "pet", std::move(payload), reply});
    }

    std::deque<std::function<void()>> queued_;
    std::vector<shell::Reply> replies_;
    commands::Dispatcher dispatcher_{table, [this](std::function<void()> task) { queued_.push_back(std::move(task)); }};
};

TEST_F(CommandsDispatcher, ExactNameRunsSyncCommandAtOnce) {
    EXPECT_TRUE(dispatch("show_pet", Json{{"id", 4}}));
    EXPECT_EQ(ran(), std::vector<std::string>{"show_pet"});
    ASSERT_EQ(replies_.size(), 1U);
    EXPECT_TRUE(replies_[0].success);
    EXPECT_EQ(replies_[0].json, "4");
    EXPECT_TRUE(queued_.empty());
}

TEST_F(CommandsDispatcher, NamesMatchOnlyByteForByte) {
    for (const std::string name : {"Show_pet", "SHOW_PET", " show_pet", "show_pet ", "show_pe", "show_pets", ""}) {
        SCOPED_TRACE("[" + name + "]");
        EXPECT_FALSE(dispatch(name, Json{{"id", 4}}));
    }
    EXPECT_FALSE(dispatch(std::string("show_pet\0", 9), Json{{"id", 4}}));
    EXPECT_TRUE(ran().empty());
    EXPECT_TRUE(replies_.empty());
    EXPECT_TRUE(queued_.empty());
}

TEST_F(CommandsDispatcher, AsyncCommandRunsOnlyWhenItsTaskRuns) {
    EXPECT_TRUE(dispatch("get_settings"));
    EXPECT_TRUE(ran().empty());
    EXPECT_TRUE(replies_.empty());
    ASSERT_EQ(queued_.size(), 1U);

    queued_.front()();
    EXPECT_EQ(ran(), std::vector<std::string>{"get_settings"});
    ASSERT_EQ(replies_.size(), 1U);
    EXPECT_EQ(replies_[0].json, R"({"volume":3})");
}

TEST_F(CommandsDispatcher, MissingInputIsStillHandledAndAnsweredByTheAdapter) {
    EXPECT_TRUE(dispatch("show_pet", Json{{"ID", 4}}));
    ASSERT_EQ(replies_.size(), 1U);
    EXPECT_FALSE(replies_[0].success);
    EXPECT_EQ(replies_[0].json, R"("invalid args `id` for command `show_pet`: command show_pet missing required key id")");
}

TEST_F(CommandsDispatcher, EveryEntryOfTheTableIsReachable) {
    EXPECT_TRUE(dispatch("hide_pet"));
    EXPECT_TRUE(dispatch("show_pet", Json{{"id", 1}}));
    EXPECT_TRUE(dispatch("get_settings"));
    EXPECT_EQ(ran(), (std::vector<std::string>{"hide_pet", "show_pet"}));
    EXPECT_EQ(queued_.size(), 1U);
}

TEST(CommandsDispatcherDeathTest, DuplicateNamesStopAtConstruction) {
    static constexpr std::array twins = {
        CommandEntry{"show_pet", CommandKind::Sync, show_pet},
        CommandEntry{"hide_pet", CommandKind::Sync, hide_pet},
        CommandEntry{"show_pet", CommandKind::Async, get_settings},
    };
    EXPECT_DEATH(commands::Dispatcher(twins, [](std::function<void()>) {}), "show_pet");
}

}  // namespace
