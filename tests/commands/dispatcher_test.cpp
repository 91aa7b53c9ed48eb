/*
 * Checks how a dispatcher turns a command name into a run of its adapter and a reply. The fixture
 * hands it a spawner that merely queues tasks, so a sync adapter is seen to run inside dispatch
 * and an async one when the test runs the queued task. Adapters note their names in a shared list,
 * cleared before each fixture test. The barrier test uses real tasks instead, and therefore waits
 * for them to go idle before it counts replies. The last test builds a dispatcher from a table
 * with a repeated name and expects the process to die.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_row.hpp"
#include "shell/arguments.hpp"
#include "shell/replies.hpp"
#include "support/bare_app.hpp"

namespace {

using base::Json;
using commands::CommandEntry;
using commands::CommandKind;

// What the adapters saw, in the order they ran.
std::vector<std::string>& ran() {
    static std::vector<std::string> names;
    return names;
}

// Notes its run before reading the id, so a call with bad input still shows up in the list. Either
// way it answers once: with the id as a number, or with the text of the read error.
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

// Both kinds are present, so the tests can compare running at once with running from the queue.
constexpr std::array table = {
    CommandEntry{"show_pet", CommandKind::Sync, show_pet},
    CommandEntry{"get_settings", CommandKind::Async, get_settings},
    CommandEntry{"hide_pet", CommandKind::Sync, hide_pet},
};

class CommandsDispatcher : public testing::Test {
protected:
    // The list is static and outlives a fixture, so names from an earlier test would otherwise
    // still be in it.
    void SetUp() override { ran().clear(); }

    // Dispatches `name`; replies land in `replies_`.
    bool dispatch(std::string name, Json payload = Json::object()) {
        // The channel writes into the fixture, so a queued task must run, if at all, while the
        // fixture exists.
        shell::ReplyChannel reply([this](shell::Reply r) { replies_.push_back(std::move(r)); });
        return dispatcher_.dispatch(shell::CommandCall{std::move(name), shell::App{}, "pet", std::move(payload), reply});
    }

    std::deque<std::function<void()>> queued_;
    std::vector<shell::Reply> replies_;
    // The spawner stores the task and returns. Nothing runs it until a test does, which makes the
    // moment of running visible.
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

// Differences in case, added spaces, a shorter and a longer name all miss. A miss returns false
// and does nothing else: no adapter runs, no reply is sent and no task is queued.
TEST_F(CommandsDispatcher, NamesMatchOnlyByteForByte) {
    for (const std::string name : {"Show_pet", "SHOW_PET", " show_pet", "show_pet ", "show_pe", "show_pets", ""}) {
        SCOPED_TRACE("[" + name + "]");
        EXPECT_FALSE(dispatch(name, Json{{"id", 4}}));
    }
    // This string has nine bytes, the last one zero. A comparison that stopped at the zero would
    // see "show_pet" and match.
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

    // Up to here dispatch has returned true with no reply; running the task by hand produces both
    // the run and the answer.
    queued_.front()();
    EXPECT_EQ(ran(), std::vector<std::string>{"get_settings"});
    ASSERT_EQ(replies_.size(), 1U);
    EXPECT_EQ(replies_[0].json, R"({"volume":3})");
}

TEST_F(CommandsDispatcher, MissingInputIsStillHandledAndAnsweredByTheAdapter) {
    // The key "ID" is not "id", so the adapter finds no id. Dispatch still returns true, since
    // that tells whether the name was known and not whether the command succeeded.
    EXPECT_TRUE(dispatch("show_pet", Json{{"ID", 4}}));
    ASSERT_EQ(replies_.size(), 1U);
    EXPECT_FALSE(replies_[0].success);
    EXPECT_EQ(replies_[0].json, R"("invalid args `id` for command `show_pet`: command show_pet missing required key id")");
}

TEST_F(CommandsDispatcher, EveryEntryOfTheTableIsReachable) {
    EXPECT_TRUE(dispatch("hide_pet"));
    EXPECT_TRUE(dispatch("show_pet", Json{{"id", 1}}));
    EXPECT_TRUE(dispatch("get_settings"));
    // get_settings is reached too, but as an async command it sits in the queue and is absent from
    // the list.
    EXPECT_EQ(ran(), (std::vector<std::string>{"hide_pet", "show_pet"}));
    EXPECT_EQ(queued_.size(), 1U);
}

// ---- bodies that throw ------------------------------------------------------------------

base::Result<Json> throws_text(const shell::App&) { throw std::runtime_error("disk on fire"); }
// The error type here is Json and not text, so a thrown message is answered as an object with the
// code "internal".
std::expected<Json, Json> throws_in_a_tool(const shell::App&) { throw std::runtime_error("disk on fire"); }
// An int has no message to pass on, which leads to the fixed sentence in the answer.
base::Status throws_nothing_known(const shell::App&) { throw 42; }
void answers_then_throws(shell::CommandCall call) {
    shell::answer(call.reply, base::Result<Json>(Json("first")));
    throw std::runtime_error("too late");
}

// The same throwing body is put on the sync, async and blocking roads, so a difference in the
// answers would come from the road.
constexpr std::array throwing_table = {
    commands::sync_row<"sync_text", throws_text, commands::in::App>(),
    commands::async_row<"async_text", throws_text, commands::in::App>(),
    commands::blocking_row<"blocking_text", throws_text, commands::in::App>(),
    commands::sync_row<"sync_tool", throws_in_a_tool, commands::in::App>(),
    commands::blocking_row<"blocking_tool", throws_in_a_tool, commands::in::App>(),
    commands::sync_row<"sync_unknown", throws_nothing_known, commands::in::App>(),
    commands::custom_row("answered_first", CommandKind::Sync, answers_then_throws),
};

TEST(CommandsBarrier, AThrowingBodyAnswersItsCallOnceOnEveryRoad) {
    testing_support::BareApp bare;
    const commands::Dispatcher dispatcher(throwing_table, commands::spawner_for(*bare.tasks));
    struct Case {
        const char* command;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"sync_text", R"("disk on fire")"},
        {"async_text", R"("disk on fire")"},
        {"blocking_text", R"("disk on fire")"},
        {"sync_tool", R"({"code":"internal","message":"disk on fire"})"},
        {"blocking_tool", R"({"code":"internal","message":"disk on fire"})"},
        {"sync_unknown", R"("the command failed without saying why")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Tasks may reply from another thread, so the list is guarded both where it is filled and
        // where it is read.
        std::mutex mutex;
        std::vector<shell::Reply> replies;
        shell::ReplyChannel reply([&](shell::Reply r) {
            std::lock_guard guard(mutex);
            replies.push_back(std::move(r));
        });
        ASSERT_TRUE(dispatcher.dispatch(shell::CommandCall{c.command, bare.app, "main", Json::object(), reply}));
        // Without this wait the count could be taken before a spawned body has replied, or before
        // a second reply came in.
        bare.tasks->wait_idle();
        std::lock_guard guard(mutex);
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_FALSE(replies[0].success);
        EXPECT_EQ(replies[0].json, c.answer);
    }

    // A body that answered before it threw keeps its answer.
    std::vector<shell::Reply> replies;
    // No lock is needed: the command is a sync one and replies on this thread before dispatch
    // returns.
    shell::ReplyChannel reply([&](shell::Reply r) { replies.push_back(std::move(r)); });
    ASSERT_TRUE(dispatcher.dispatch(shell::CommandCall{"answered_first", bare.app, "main", Json::object(), reply}));
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_TRUE(replies[0].success);
    EXPECT_EQ(replies[0].json, R"("first")");
}

TEST(CommandsDispatcherDeathTest, DuplicateNamesStopAtConstruction) {
    // The repeated name is in the first and third rows, with another between them, so comparing
    // neighbours in table order would not find it. The twins differ in kind and adapter, which
    // does not make them distinct.
    static constexpr std::array twins = {
        CommandEntry{"show_pet", CommandKind::Sync, show_pet},
        CommandEntry{"hide_pet", CommandKind::Sync, hide_pet},
        CommandEntry{"show_pet", CommandKind::Async, get_settings},
    };
    // The statement runs in a child process, and the pattern is looked for in what that process
    // writes to its error output, so the message has to name the repeated command.
    EXPECT_DEATH(commands::Dispatcher(twins, [](std::function<void()>) {}), "show_pet");
}

}  // namespace
