/*
 * Checks how the main window is presented, how closing it hides it, and how its page zoom follows
 * size and scale. Most tests start the whole program in a Harness over a temporary home, run work
 * on its main thread, let it settle, and then read what the headless desktop recorded: window
 * snapshots, the tray menu and deliveries to pages. The presentation counter outlives a single
 * Harness, so ids are compared with one read after start. Two zoom tests skip the program and call
 * the zoom function on a fake native window, with a PageZoom carrying state from call to call.
 */
#include "main_window/main_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "assistant/tutorial_runtime.hpp"
#include "commands/dispatcher.hpp"
#include "commands/core_commands.hpp"
#include "driver/harness.hpp"
#include "shell/app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace {

using base::Json;
using driver::Harness;

// ---- helpers ------------------------------------------------------------------------

// Runs `work` on the program's main thread and waits until everything it set off settled.
void on_main(Harness& harness, std::function<void(shell::App&)> work) {
    // The closure takes its own copies of the app and of `work`, so nothing in it refers to this
    // stack frame. It is mutable because `work` wants a non-const App.
    auto app = *harness.app();
    app.run_on_main_thread([app, work]() mutable { work(app); });
    harness.settle();
}

// Keeps the order in which the desktop lists deliveries; callers rely on it when they take back()
// as the latest presentation. An event sent to several windows gives one entry per window, so the
// size counts deliveries and not events.
std::vector<shell::headless::PageDelivery> deliveries_of(Harness& harness, const std::string& event) {
    std::vector<shell::headless::PageDelivery> out;
    for (auto& delivery : harness.desktop().deliveries()) {
        if (delivery.event == event) out.push_back(std::move(delivery));
    }
    return out;
}

// A missing window is a non-fatal failure answered with a default snapshot, so callers can read
// its fields without first checking an optional.
shell::headless::WindowSnapshot snapshot(Harness& harness, const std::string& label) {
    auto found = harness.desktop().window_snapshot(label);
    EXPECT_TRUE(found.has_value()) << label;
    return found.value_or(shell::headless::WindowSnapshot{});
}

void hide_main(Harness& harness) {
    // An ASSERT inside a lambda returns from that lambda alone, so the test would carry on after a
    // failed hide. The visibility check that follows looks at the outcome itself.
    on_main(harness, [](shell::App& app) { ASSERT_TRUE(main_window::hide_main_window(app)); });
    ASSERT_FALSE(snapshot(harness, "main").visible);
}

// Plants a tutorial run straight into the runtime's slot, without going through the tutorial's own
// start, or empties the slot when no step is given. The lock is released on return, before the
// program is asked to do anything.
void set_tutorial_step(Harness& harness, std::optional<std::string> step) {
    auto tutorial = assistant::tutorial_runtime(*harness.app());
    auto slot = tutorial->slot.lock();
    ASSERT_TRUE(slot.has_value());
    // There are two layers here: slot is an optional guard, and the guard's operator* gives the
    // optional run. Calling slot.reset() instead would release the lock and leave the run in
    // place.
    if (!step) return slot->operator*().reset();
    assistant::ActiveTutorialRun run;
    run.snapshot.run_id = "run-under-test";
    // A name that step_named does not know becomes Guide, so the spelling passed in decides which
    // path a test exercises.
    run.snapshot.step = assistant::step_named(*step).value_or(assistant::Step::Guide);
    **slot = std::move(run);
}

// Gives the text of the first tray menu item, or an empty string when there is no tray or its menu
// is empty. Tests compare two readings, so they do not depend on the wording.
std::string open_item_label(Harness& harness) {
    auto tray = harness.desktop().tray_snapshot();
    return tray && !tray->menu.empty() ? tray->menu.front().text : std::string();
}

// ---- presentations ---------------------------------------------------------------------

TEST(MainWindowPresentation, EveryPresentationTakesTheNextIdAndAnnouncesIt) {
    // Declared before the harness because locals are destroyed in reverse order: the home folder
    // is there before the program starts and is still there while the harness is torn down.
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    // The counter lives as long as the process, so ids are compared with the start-up one.
    const std::uint64_t first = main_window::main_window_presentation_id();
    ASSERT_GE(first, 1U);
    // Start-up itself presents the window, and back() is its latest announcement. Both targets are
    // written as null, not left out, when no skill is involved.
    auto presented = deliveries_of(harness, "app://main-window-presented");
    ASSERT_FALSE(presented.empty());
    EXPECT_EQ(presented.back().payload_json,
              R"({"presentationId":)" + std::to_string(first) +
                  R"(,"skillDetailTarget":null,"skillLearningTarget":null})");

    EXPECT_EQ(harness.invoke("main", "get_main_window_presentation_id", Json::object()).value,
              Json(first));

    // The second launch and the tray click present the window once each, which takes the id from
    // first to first + 2.
    harness.second_launch({"pembly-nook"});
    harness.desktop().tray_icon_event(shell::TrayIconEventKind::LeftClick);
    harness.settle();
    EXPECT_EQ(harness.invoke("main", "get_main_window_presentation_id", Json::object()).value,
              Json(first + 2));

    // Every window hears of each presentation; only the pet drops its skill reminder.
    std::vector<std::string> receivers;
    for (const auto& delivery : deliveries_of(harness, "app://main-window-presented")) {
        // The trailing comma stops one id from matching the beginning of a longer one: a search
        // for 1 without it would also find 12.
        if (delivery.payload_json.find(R"("presentationId":)" + std::to_string(first + 1) + ",") !=
            std::string::npos) {
            receivers.push_back(delivery.window);
        }
    }
    // Sorted because the check is about which windows hear of the presentation, not the order in
    // which they are told.
    std::sort(receivers.begin(), receivers.end());
    EXPECT_EQ(receivers, (std::vector<std::string>{"ask", "main", "pet", "reminder", "screensaver"}));
    auto dismissed = deliveries_of(harness, "skills://ready-reminder-dismissed");
    // Two entries for two presentations mean one receiver each, and none for the start-up
    // presentation. The payload is the bare id, with no object around it.
    ASSERT_EQ(dismissed.size(), 2U);
    EXPECT_EQ(dismissed[0].window, "pet");
    EXPECT_EQ(dismissed[0].payload_json, std::to_string(first + 1));
    EXPECT_EQ(dismissed[1].payload_json, std::to_string(first + 2));
}

// The first argument of invoke is the calling window, so the command that answers "main" with a
// number is refused here. A refusal arrives as ok false with the message in value.
TEST(MainWindowPresentation, OnlyTheMainWindowMayAskForTheCurrentId) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    for (const std::string window : {"pet", "ask", "reminder"}) {
        auto reply = harness.invoke(window, "get_main_window_presentation_id", Json::object());
        EXPECT_FALSE(reply.ok) << window;
        EXPECT_EQ(reply.value, Json("main presentation can only be queried by the main window")) << window;
    }
}

// The panel command fills skillDetailTarget and the reminder command fills skillLearningTarget;
// the other field stays null. An empty pet id is passed on unchanged and does not turn into a null
// target.
TEST(MainWindowPresentation, SkillCommandsPresentTheWindowWithTheirTarget) {
    struct Case {
        const char* what;
        const char* command;
        Json args;
        // The end of the expected payload, closing brace included. The part with the id is put in
        // front at run time, since the id is not known when the table is written.
        std::string targets;
    };
    const Case cases[] = {
        {"skill panel", "open_skill_learning_panel", Json{{"petId", "P"}, {"skillId", "S"}},
         R"("skillDetailTarget":{"petId":"P","skillId":"S"},"skillLearningTarget":null})"},
        {"skill panel with an empty pet id", "open_skill_learning_panel",
         Json{{"petId", ""}, {"skillId", "S"}},
         R"("skillDetailTarget":{"petId":"","skillId":"S"},"skillLearningTarget":null})"},
        {"lesson from a reminder", "open_skill_lesson_from_reminder",
         Json{{"petId", "P"}, {"skillId", "S"}, {"startOperationId", "op-7"}},
         R"("skillDetailTarget":null,"skillLearningTarget":{"petId":"P","skillId":"S","startOperationId":"op-7"}})"},
    };
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    for (const auto& c : cases) {
        // Hidden again for each case; otherwise the window left up by the previous case would
        // satisfy the visibility check even if the command did nothing.
        hide_main(harness);
        auto reply = harness.invoke("pet", c.command, c.args);
        EXPECT_TRUE(reply.ok) << c.what;
        EXPECT_EQ(reply.value, Json(nullptr)) << c.what;
        EXPECT_TRUE(snapshot(harness, "main").visible) << c.what;
        EXPECT_TRUE(snapshot(harness, "main").focused) << c.what;
        auto presented = deliveries_of(harness, "app://main-window-presented");
        ASSERT_FALSE(presented.empty());
        EXPECT_EQ(presented.back().payload_json,
                  R"({"presentationId":)" + std::to_string(main_window::main_window_presentation_id()) + "," + c.targets)
            << c.what;
    }
}

// A missing argument is refused before the command takes an id, so the counter must not move.
TEST(MainWindowPresentation, SkillCommandWithAMissingKeyPresentsNothing) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    const auto before = main_window::main_window_presentation_id();
    auto reply = harness.invoke("pet", "open_skill_lesson_from_reminder",
                      Json{{"petId", "P"}, {"skillId", "S"}});
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.value.is_string());
    // rfind with position 0 that returns 0 is a starts-with test. It leaves the rest of the
    // message open.
    EXPECT_EQ(reply.value.get<std::string>().rfind(
                  "invalid args `startOperationId` for command `open_skill_lesson_from_reminder`", 0),
              0U);
    EXPECT_EQ(main_window::main_window_presentation_id(), before);
}

// The id goes up by one although showing fails and no page is told, so the ids that pages receive
// can have gaps.
TEST(MainWindowPresentation, AFailedAttemptStillUsesItsId) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    const auto before = main_window::main_window_presentation_id();
    const auto announced = deliveries_of(harness, "app://main-window-presented").size();
    (void)harness.app()->get_window("main")->native().destroy();
    on_main(harness, [](shell::App& app) {
        auto shown = main_window::show_main_window(app);
        // This has to stop the lambda, because error() may be read only from a result that failed.
        ASSERT_FALSE(shown.has_value());
        EXPECT_EQ(shown.error(), "the window `main` was destroyed");
    });
    EXPECT_EQ(main_window::main_window_presentation_id(), before + 1);
    EXPECT_EQ(deliveries_of(harness, "app://main-window-presented").size(), announced);
}

// Goes through three situations in one program, and their order matters: last step without a
// tutorial window, last step with one, then an earlier step. The id and delivery count taken at
// the beginning serve as the baseline throughout.
TEST(MainWindowPresentation, AssistantTutorialAtItsLastStepTakesTheRequest) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    hide_main(harness);
    const auto before = main_window::main_window_presentation_id();
    const auto announced = deliveries_of(harness, "app://main-window-presented").size();

    // Without its window the request simply succeeds.
    set_tutorial_step(harness, "complete");
    on_main(harness, [](shell::App& app) { EXPECT_TRUE(main_window::show_main_window(app)); });

    on_main(harness, [](shell::App& app) {
        shell::WindowDescription description;
        description.label = "assistant-tutorial";
        // Created hidden, so that being visible later shows the request brought it up.
        description.visible = false;
        ASSERT_TRUE(app.create_window(description));
    });
    on_main(harness, [](shell::App& app) { EXPECT_TRUE(main_window::show_main_window(app)); });
    EXPECT_TRUE(snapshot(harness, "assistant-tutorial").visible);
    EXPECT_TRUE(snapshot(harness, "assistant-tutorial").focused);
    EXPECT_FALSE(snapshot(harness, "main").visible);
    // An unchanged id covers both requests made so far: handing over to the tutorial uses no id,
    // unlike a failed attempt to show the main window.
    EXPECT_EQ(main_window::main_window_presentation_id(), before);
    EXPECT_EQ(deliveries_of(harness, "app://main-window-presented").size(), announced);

    // At any other step the run is interrupted and the main window comes up.
    set_tutorial_step(harness, "guide");
    on_main(harness, [](shell::App& app) { EXPECT_TRUE(main_window::show_main_window(app)); });
    EXPECT_TRUE(snapshot(harness, "main").visible);
    EXPECT_EQ(main_window::main_window_presentation_id(), before + 1);
    EXPECT_FALSE(assistant::assistant_tutorial_run_snapshot(*harness.app()).has_value());
}

// ---- closing and hiding --------------------------------------------------------------------

TEST(MainWindowClose, ClosingOnlyHidesTheWindowAndRefreshesTheTray) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    // Taken while the window is up. The label must differ once the window is hidden and return to
    // this exact text once it is shown again.
    const std::string while_visible = open_item_label(harness);
    harness.desktop().user_close("main");
    harness.settle();
    auto main = harness.desktop().window_snapshot("main");
    // That a snapshot still exists tells a hidden window from a destroyed one.
    ASSERT_TRUE(main.has_value());
    EXPECT_FALSE(main->visible);
    EXPECT_NE(open_item_label(harness), while_visible);
    // No exit code means the program keeps running with its main window closed.
    EXPECT_FALSE(harness.exit_code().has_value());

    harness.desktop().tray_icon_event(shell::TrayIconEventKind::LeftClick);
    harness.settle();
    EXPECT_TRUE(snapshot(harness, "main").visible);
    EXPECT_EQ(open_item_label(harness), while_visible);
}

// ---- page zoom ----------------------------------------------------------------------------------

// Counts the zooms a page was given; fails them while told to.
class ZoomWindow final : public shell::NativeWindow {
public:
    // The factors applied, in call order. A refused call adds nothing, so the size counts
    // successful zooms.
    std::vector<double> zooms;
    bool failing = false;

    base::Status set_zoom(double factor) override {
        if (failing) return base::fail("no web view");
        zooms.push_back(factor);
        return base::ok();
    }
    // The remaining overrides satisfy the interface with fixed answers and record nothing. The
    // tests pass size and scale to the zoom function as arguments.
    base::Status show() override { return base::ok(); }
    base::Status hide() override { return base::ok(); }
    base::Status set_focus() override { return base::ok(); }
    base::Status unminimize() override { return base::ok(); }
    base::Result<bool> is_visible() override { return true; }
    base::Result<bool> is_minimized() override { return false; }
    base::Result<bool> is_maximized() override { return false; }
    base::Result<bool> is_fullscreen() override { return false; }
    base::Result<bool> is_focused() override { return false; }
    base::Status set_title(const std::string&) override { return base::ok(); }
    base::Result<std::string> title() override { return std::string(); }
    base::Result<shell::PhysicalPosition> outer_position() override { return shell::PhysicalPosition{}; }
    base::Result<shell::PhysicalSize> outer_size() override { return shell::PhysicalSize{}; }
    base::Result<shell::PhysicalSize> inner_size() override { return shell::PhysicalSize{}; }
    base::Status set_position(shell::PhysicalPosition) override { return base::ok(); }
    base::Status set_size(shell::PhysicalSize) override { return base::ok(); }
    base::Result<double> scale_factor() override { return 1.0; }
    base::Status set_always_on_top(bool) override { return base::ok(); }
    base::Status set_ignore_cursor_events(bool) override { return base::ok(); }
    base::Status destroy() override { return base::ok(); }
    base::Status deliver_event(const std::string&, const std::string&) override { return base::ok(); }
    base::Status deliver_channel_message(std::uint64_t, const std::string&) override { return base::ok(); }
};

// The expected factors follow from a logical page of 1280 by 832: the smaller of width / 1280 and
// height / 832, and at least 1.0. For 3000 by 1800 that is min(2.34, 2.16), so height decides. For
// 2560 by 4000 it is min(2.0, 4.81), so width decides. At scale 1.00004 the same size asks for
// about 1.99992, which is 0.00008 from the 2.0 already applied and is skipped. For 1000 by 700
// both ratios are below 1, so 1.0 is set.
TEST(MainWindowZoom, FollowsTheTighterRatioNeverShrinksAndIgnoresTinyChanges) {
    struct Step {
        const char* what;
        // Physical pixels. Dividing by scale gives the logical size, so 2560 by 1664 at 2.0 is
        // 1280 by 832.
        std::uint32_t width, height;
        double scale;
        std::optional<double> applied;  // none: the page is left alone
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Ordered comparisons with NaN are false, so a check such as scale <= 0 would let it through.
    // That is why it has a row of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One window, one zoom state: each step sees what the steps before it applied.
    const Step steps[] = {
        {"first application always sets, even 1.0", 2560, 1664, 2.0, 1.0},
        {"the same zoom again", 2560, 1664, 2.0, std::nullopt},
        {"height is the tighter ratio", 3000, 1800, 1.0, 1800.0 / 832.0},
        {"width is the tighter ratio", 2560, 4000, 1.0, 2.0},
        {"a change under 0.0001", 2560, 4000, 1.00004, std::nullopt},
        {"a small window is never shrunk", 1000, 700, 1.0, 1.0},
        {"minimised width", 0, 700, 1.0, std::nullopt},
        {"minimised height", 3000, 0, 1.0, std::nullopt},
        {"zero scale", 3000, 1800, 0.0, std::nullopt},
        {"infinite scale", 3000, 1800, inf, std::nullopt},
        {"NaN scale", 3000, 1800, nan, std::nullopt},
    };
    // Shared with the window, so the test can go on reading the recorded factors through its own
    // pointer.
    auto native = std::make_shared<ZoomWindow>();
    shell::Window window("main", native);
    main_window::PageZoom zoom;
    for (const auto& step : steps) {
        // The count separates a page left alone from one set to the same factor again; looking at
        // the last factor could not tell them apart.
        const auto before = native->zooms.size();
        main_window::set_main_window_zoom(window, step.width, step.height, step.scale, zoom);
        if (step.applied) {
            ASSERT_EQ(native->zooms.size(), before + 1) << step.what;
            EXPECT_DOUBLE_EQ(native->zooms.back(), *step.applied) << step.what;
        } else {
            EXPECT_EQ(native->zooms.size(), before) << step.what;
        }
    }
}

TEST(MainWindowZoom, AFailedZoomIsLoggedAndTriedAgainAtTheNextEvent) {
    testing_support::LogCapture log;
    auto native = std::make_shared<ZoomWindow>();
    shell::Window window("main", native);
    main_window::PageZoom zoom;
    native->failing = true;
    // The failed factor must not be remembered as applied. If it were, the identical call below
    // would look like no change and would be skipped.
    main_window::set_main_window_zoom(window, 3000, 1800, 1.0, zoom);
    EXPECT_TRUE(log.contains("[main-window] failed to set page zoom: no web view"));
    native->failing = false;
    main_window::set_main_window_zoom(window, 3000, 1800, 1.0, zoom);
    EXPECT_EQ(native->zooms.size(), 1U);

    // Going from 3000 by 1800 to 1000 by 700 would normally set 1.0. With the state poisoned the
    // call returns without touching the page, so the count stays at 1.
    zoom.poison();
    main_window::set_main_window_zoom(window, 1000, 700, 1.0, zoom);
    EXPECT_EQ(native->zooms.size(), 1U);
}

TEST(MainWindowZoom, ResizeAndScaleEventsZoomTheMainPage) {
    testing_support::TempHome home;
    Harness harness;
    harness.start();
    // Shared by both handlers, so the second event is judged against the factor the first one
    // applied.
    auto zoom = std::make_shared<main_window::PageZoom>();
    on_main(harness, [zoom](shell::App& app) {
        auto handler = main_window::main_window_event_handler(app, zoom);
        // This event is given no scale factor of its own; the expected 1800 / 832 is the result
        // for a scale of 1.0.
        shell::WindowEvent resized;
        resized.kind = shell::WindowEventKind::Resized;
        resized.size = {3000, 1800};
        handler(resized);
    });
    EXPECT_NEAR(snapshot(harness, "main").zoom, 1800.0 / 832.0, 1e-9);

    on_main(harness, [zoom](shell::App& app) {
        auto handler = main_window::main_window_event_handler(app, zoom);
        shell::WindowEvent rescaled;
        rescaled.kind = shell::WindowEventKind::ScaleChanged;
        rescaled.size = {2560, 1664};
        // The scale in the event has to be used: 2560 by 1664 at 2.0 gives 1.0, while the same
        // size at 1.0 would give 2.0.
        rescaled.scale_factor = 2.0;
        handler(rescaled);
    });
    EXPECT_DOUBLE_EQ(snapshot(harness, "main").zoom, 1.0);
}

}  // namespace
