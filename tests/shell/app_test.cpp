#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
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

// The windows' pages start loading before setup, and the desktop's work already waiting
// (the web engine starting their process) goes first; a page call that comes earlier
// still finds the application set up, and setup runs once.
TEST(ShellApp, SetupWaitsBehindTheDesktopsWaitingWorkButNeverBehindAPageCall) {
    struct SetUp {};
    auto clock = std::make_shared<runtime::ManualClock>();
    auto tasks = std::make_shared<runtime::Runtime>(clock, 2);
    auto desktop = std::make_shared<shell::headless::HeadlessBackend>();
    std::vector<std::string> order;
    shell::AppBuilder builder;
    builder.setup([&](shell::App& app) {
        order.push_back("setup");
        app.manage(std::make_shared<SetUp>());
        return base::ok();
    });
    builder.invoke_handler([&](shell::CommandCall call) {
        order.push_back("call");
        call.reply.send(shell::Reply{true, call.app.try_state<SetUp>() ? "true" : "false"});
        return true;
    });
    auto app = *builder.build(one_window("main"), desktop, tasks);
    // Queued before the loop starts: they run right after the windows are made.
    ASSERT_TRUE(desktop->post([&] { order.push_back("desktop work"); }));
    std::promise<shell::Reply> answered;
    desktop->page_invoke("main", "read", base::Json::object(), [&](shell::Reply r) { answered.set_value(r); });
    std::thread loop([handle = app]() mutable { (void)handle.run([](shell::App&, shell::RunEvent&) {}); });
    const shell::Reply reply = answered.get_future().get();
    desktop->wait_main_idle();
    desktop->quit(0);
    loop.join();
    EXPECT_EQ(reply.json, "true");
    EXPECT_EQ(order, (std::vector<std::string>{"desktop work", "setup", "call"}));
}

// The application on the simulated desktop with its loop on a thread, whose clock,
// runtime and loop the test holds apart, so it can end the loop or let the application go.
struct LoopOnThread {
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<runtime::Runtime> tasks = std::make_shared<runtime::Runtime>(clock, 2);
    std::shared_ptr<shell::headless::HeadlessBackend> desktop = std::make_shared<shell::headless::HeadlessBackend>();
    shell::App app;
    std::thread loop;

    LoopOnThread() {
        app = *shell::AppBuilder{}.build(one_window("main"), desktop, tasks);
        loop = std::thread([handle = app]() mutable { (void)handle.run([](shell::App&, shell::RunEvent&) {}); });
        desktop->wait_main_idle();
    }
    ~LoopOnThread() { end(); }
    void end() {
        if (!loop.joinable()) return;
        desktop->quit(0);
        loop.join();
    }
    // Moves the clock and lets the timers' workers and then the loop finish what it started.
    void advance(runtime::Duration by) {
        clock->advance(by);
        tasks->wait_idle();
        desktop->wait_main_idle();
    }
};

TEST(ShellApp, CallOnMainRunsTheWorkOnTheMainThreadAndAnswersItsResult) {
    LoopOnThread running;
    const auto caller = std::this_thread::get_id();
    auto answered = running.app.call_on_main<int>([caller](shell::App& main) -> base::Result<int> {
        if (!main.on_main_thread() || std::this_thread::get_id() == caller) return base::fail("not on the loop");
        return 7;
    });
    ASSERT_TRUE(answered.has_value()) << answered.error();
    EXPECT_EQ(*answered, 7);
    // The work's own failure is the answer, and a status works as well as a value.
    auto failed = running.app.call_on_main<void>([](shell::App&) -> base::Status { return base::fail("no window"); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "no window");

    // On the main thread the work runs at once: a post would wait behind the caller for good.
    std::promise<base::Result<int>> nested;
    const auto posted_before = running.desktop->posted_count();
    ASSERT_TRUE(running.app.run_on_main_thread(
        [&] { nested.set_value(running.app.call_on_main<int>([](shell::App&) -> base::Result<int> { return 9; })); }));
    EXPECT_EQ(nested.get_future().get().value_or(0), 9);
    running.desktop->wait_main_idle();
    EXPECT_EQ(running.desktop->posted_count(), posted_before + 1) << "nothing more was queued";
}

TEST(ShellApp, CallOnMainAnswersTheLoopHasEndedWhenTheLoopWillNotRunIt) {
    LoopOnThread running;
    // Queued behind a task that holds the loop while the loop is asked to end: the
    // loop drops the work unrun.
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(running.app.run_on_main_thread([released] { released.wait(); }));
    const auto posted_before = running.desktop->posted_count();
    bool ran = false;
    auto waiting = std::async(std::launch::async, [&] {
        return running.app.call_on_main<int>([&ran](shell::App&) -> base::Result<int> {
            ran = true;
            return 1;
        });
    });
    while (running.desktop->posted_count() == posted_before) std::this_thread::yield();
    running.desktop->quit(0);
    release.set_value();
    auto dropped = waiting.get();
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error(), shell::kEventLoopEnded);
    EXPECT_FALSE(ran);

    // Once the loop is over nothing is queued at all.
    running.end();
    auto refused = running.app.call_on_main<int>([](shell::App&) -> base::Result<int> { return 1; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the event loop has ended");
}

TEST(ShellApp, AfterOnMainWaitsOnTheRuntimeClockThenRunsOnTheMainThread) {
    LoopOnThread running;
    std::atomic<int> runs{0};
    std::atomic<bool> on_main{false};
    running.app.after_on_main(std::chrono::milliseconds(500), [&](shell::App& main) {
        on_main = main.on_main_thread();
        ++runs;
    });
    // A timer taken back never runs.
    const auto cancelled = running.app.after_on_main(std::chrono::milliseconds(100), [&](shell::App&) { runs += 10; });
    EXPECT_TRUE(running.tasks->cancel(cancelled));

    running.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(runs.load(), 0) << "the delay has not passed";
    running.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(on_main.load());
}

TEST(ShellApp, AfterOnMainDropsTheStepOfAnApplicationThatIsGone) {
    LoopOnThread running;
    std::atomic<int> runs{0};
    running.app.after_on_main(std::chrono::seconds(1), [&](shell::App&) { ++runs; });
    const shell::WeakApp weak(running.app);
    running.end();
    running.app = shell::App();
    ASSERT_FALSE(weak.lock()) << "the timer must not keep the application alive";
    running.clock->advance(std::chrono::seconds(1));
    running.tasks->wait_idle();
    EXPECT_EQ(runs.load(), 0);
}

TEST(ShellApp, OnMainRunsAtOnceOnTheMainThreadAndIsQueuedFromElsewhere) {
    LoopOnThread running;
    std::vector<std::string> order;
    std::promise<void> done;
    ASSERT_TRUE(running.app.run_on_main_thread([&] {
        running.app.on_main([&](shell::App&) { order.push_back("inline"); });
        order.push_back("after the call");
        done.set_value();
    }));
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"inline", "after the call"}));

    std::atomic<bool> on_main{false};
    running.app.on_main([&](shell::App& main) { on_main = main.on_main_thread(); });
    running.desktop->wait_main_idle();
    EXPECT_TRUE(on_main.load());
}

}  // namespace
