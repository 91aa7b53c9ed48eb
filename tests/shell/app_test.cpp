#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "shell/command_call.hpp"
#include "shell/headless/backend.hpp"
#include "support/running_app.hpp"

namespace {

using testing_support::one_window;
using testing_support::RunningApp;

TEST(ShellApp, CommandsNobodyTakesAreAnsweredNotFoundExactlyOnce) {
    shell::AppBuilder builder;
    int calls = 0;
    builder.invoke_handler([&](shell::CommandCall call) {
        ++calls;
        if (call.name != "known") return false;
        call.reply.send(shell::Reply{true, "7"});
        return true;
    });
    builder.plugin(shell::Plugin{"process", {{"exit", [](shell::CommandCall call) {
                                                 call.reply.send(shell::Reply{true, "null"});
                                             }}}});
    RunningApp running(std::move(builder), one_window("main"));

    auto known = running.invoke("main", "known", base::Json::object());
    EXPECT_TRUE(known.success);
    EXPECT_EQ(known.json, "7");
    auto unknown = running.invoke("main", "unknown_thing", base::Json::object());
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.json, "\"Command unknown_thing not found\"");
    auto empty = running.invoke("main", "", base::Json::object());
    EXPECT_EQ(empty.json, "\"Command  not found\"");
    // Built-ins never reach the program's handler.
    EXPECT_TRUE(running.invoke("main", "plugin:process|exit", base::Json::object()).success);
    EXPECT_EQ(running.invoke("main", "plugin:process|kill", base::Json::object()).json,
              "\"Command plugin:process|kill not found\"");
    EXPECT_EQ(calls, 3);
}

TEST(ShellApp, EventsReachEveryWindowOrOneByLabel) {
    RunningApp running(shell::AppBuilder{}, one_window("main"));
    shell::WindowDescription pet;
    pet.label = "pet";
    ASSERT_TRUE(running.app().create_window(pet).has_value());
    EXPECT_FALSE(running.app().create_window(pet).has_value()) << "labels are unique";

    ASSERT_TRUE(running.app().emit("settings://changed", base::Json{{"a", 1}}).has_value());
    ASSERT_TRUE(running.app().emit_to("pet", "pet://only", nullptr).has_value());
    EXPECT_TRUE(running.app().emit_to("nowhere", "x://y", nullptr).has_value()) << "a missing window gets nothing";

    std::vector<std::string> seen;
    for (const auto& d : running.desktop().deliveries()) seen.push_back(d.window + " " + d.event + " " + d.payload_json);
    EXPECT_EQ(seen, (std::vector<std::string>{"main settings://changed {\"a\":1}", "pet settings://changed {\"a\":1}",
                                              "pet pet://only null"}));
}

TEST(ShellApp, ManagedStatesAreFoundByType) {
    RunningApp running(shell::AppBuilder{}, one_window("main"));
    struct First { int value = 1; };
    struct Second { int value = 2; };
    EXPECT_EQ(running.app().try_state<First>(), nullptr);
    running.app().manage(std::make_shared<First>());
    EXPECT_EQ(running.app().try_state<First>()->value, 1);
    EXPECT_EQ(running.app().try_state<Second>(), nullptr);
}

// A state whose making lets a rival in first: its constructor stores another value of
// its type, as a second thread would between the look-up and the store.
struct Contested {
    static inline const shell::App* rival_for = nullptr;
    int value = 1;
    Contested() {
        if (auto app = std::exchange(rival_for, nullptr)) {
            auto rival = std::make_shared<Contested>();
            rival->value = 7;
            app->manage(rival);
        }
    }
};

TEST(ShellApp, AStateMadeOnFirstUseIsTheOneStoredFirstForEveryCaller) {
    RunningApp running(shell::AppBuilder{}, one_window("main"));
    const shell::App app = running.app();

    // The caller that lost the race gets the stored value, alive, not the one it made.
    Contested::rival_for = &app;
    auto got = app.state_or_emplace<Contested>();
    EXPECT_EQ(got->value, 7);
    EXPECT_EQ(got, app.try_state<Contested>());
    EXPECT_EQ(app.state_or_emplace<Contested>(), got) << "made once";

    // A later manage does not replace it either.
    app.manage(std::make_shared<Contested>());
    EXPECT_EQ(app.try_state<Contested>(), got);

    // Callers on several threads at once all get the one value.
    struct Shared { int value = 0; };
    std::vector<std::future<std::shared_ptr<Shared>>> callers;
    for (int i = 0; i < 8; ++i) {
        callers.push_back(std::async(std::launch::async, [&app] { return app.state_or_emplace<Shared>(); }));
    }
    const auto first = callers.front().get();
    for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
    EXPECT_EQ(first, app.try_state<Shared>());
}

TEST(ShellApp, AnExitRequestNobodyPreventsEndsTheLoopWithItsCode) {
    auto clock = std::make_shared<runtime::ManualClock>();
    auto tasks = std::make_shared<runtime::Runtime>(clock, 2);
    auto desktop = std::make_shared<shell::headless::HeadlessBackend>();
    shell::AppBuilder builder;
    auto app = *builder.build(one_window("main"), desktop, tasks);
    std::vector<shell::RunEventKind> kinds;
    std::thread requester([&] {
        desktop->wait_main_idle();
        app.request_exit(3);
    });
    int code = app.run([&](shell::App&, shell::RunEvent& event) { kinds.push_back(event.kind()); });
    requester.join();
    EXPECT_EQ(code, 3);
    EXPECT_EQ(kinds, (std::vector<shell::RunEventKind>{shell::RunEventKind::Ready, shell::RunEventKind::ExitRequested,
                                                       shell::RunEventKind::Exit}));
}

}  // namespace
