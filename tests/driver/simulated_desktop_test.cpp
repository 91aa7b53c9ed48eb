// The simulated desktop as the program sees it: hit-testing, page loads, the
// scripted pointer, location and clock, and the endpoints it reads.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "context/endpoints.hpp"
#include "driver/harness.hpp"
#include "platform/location.hpp"
#include "platform/pointer.hpp"
#include "support/temp_home.hpp"

namespace {

using shell::PhysicalPosition;
using shell::PhysicalRect;

// Runs the program inside the test process on a simulated desktop and checks that both sides
// agree. Calls through window() and the app act as the program does, while harness.desktop(),
// pointer(), location() and clock() play the user and the machine and read back the result. What
// the user side does may reach the program later, so tests call settle() before they read its
// effects. SetUp starts the harness, and nothing may ask for the app or a window before that.
class SimulatedDesktop : public ::testing::Test {
protected:
    void SetUp() override { harness.start(); }
    // The label has to name an existing window, because the result is dereferenced without a
    // check.
    shell::Window window(const char* label) { return *harness.app()->get_window(label); }
    std::optional<std::string> under(std::int32_t x, std::int32_t y) {
        return harness.desktop().window_at(PhysicalPosition{x, y});
    }

    // Declared before the harness, so the temporary home exists when the harness is built and is
    // removed only after the harness is gone.
    testing_support::TempHome home;
    driver::Harness harness;
};

TEST_F(SimulatedDesktop, HitTestingHonoursInputRegionsAndIgnoredCursors) {
    // The pet (kept above) overlaps the main window once that one moves under it; here
    // it is a plain shown window taking input everywhere, whatever the program made of it.
    ASSERT_TRUE(window("pet").show());
    ASSERT_TRUE(window("pet").set_ignore_cursor_events(false));
    ASSERT_TRUE(window("pet").set_input_region(std::nullopt));
    ASSERT_TRUE(window("main").set_position(PhysicalPosition{1400, 300}));
    // Points are given as offsets from this corner, so the test does not depend on where the
    // program placed the pet.
    const PhysicalPosition pet_corner = harness.desktop().window_snapshot("pet")->position;
    const auto x = [&](std::int32_t dx) { return pet_corner.x + dx; };
    const auto y = [&](std::int32_t dy) { return pet_corner.y + dy; };
    EXPECT_EQ(under(x(10), y(10)), "pet");

    ASSERT_TRUE(window("pet").set_input_region(std::vector<PhysicalRect>{{{0, 0}, {50, 50}}, {{100, 100}, {20, 20}}}));
    struct Case {
        std::int32_t dx, dy;
        const char* expected;
    };
    // Rectangles are relative to the window's corner and exclude their far edge: the first covers
    // 0 to 49, so 49 hits and 50 misses; the second covers 100 to 119, so 110 hits. The last point
    // lies on the pet's surface but in neither rectangle, so main gets it.
    const Case cases[] = {
        {10, 10, "pet"},    // inside the first rectangle
        {49, 49, "pet"},    // its last pixel
        {50, 50, "main"},   // just past it: through to the window below
        {110, 110, "pet"},  // the second rectangle
        {300, 400, "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(under(x(c.dx), y(c.dy)), std::optional<std::string>(c.expected)) << c.dx;
    auto snapshot = harness.desktop().window_snapshot("pet");
    ASSERT_TRUE(snapshot->input_region.has_value());
    EXPECT_EQ(snapshot->input_region->size(), 2u);

    // Ignoring the cursor wins over any region; giving it up brings the region back.
    ASSERT_TRUE(window("pet").set_ignore_cursor_events(true));
    EXPECT_EQ(under(x(10), y(10)), "main");
    ASSERT_TRUE(window("pet").set_ignore_cursor_events(false));
    EXPECT_EQ(under(x(10), y(10)), "pet");

    ASSERT_TRUE(window("pet").set_input_region(std::vector<PhysicalRect>{}));
    EXPECT_EQ(under(x(10), y(10)), "main") << "an empty region takes no input anywhere";
    ASSERT_TRUE(window("pet").set_input_region(std::nullopt));
    // The same offset went to main in the table above, while a region was set; with none it
    // belongs to the pet.
    EXPECT_EQ(under(x(300), y(400)), "pet") << "no region: the whole surface";

    // Hidden and minimised windows take nothing.
    ASSERT_TRUE(window("pet").hide());
    EXPECT_EQ(under(x(10), y(10)), "main");
    harness.desktop().user_set_state("main", shell::headless::UserWindowState::Minimized);
    harness.settle();
    // With the pet hidden and main minimised, no window is left under the point, which is reported
    // as nullopt and not as an empty label.
    EXPECT_EQ(under(x(10), y(10)), std::nullopt);
}

TEST_F(SimulatedDesktop, RaisingAndReloadingShowInTheSnapshots) {
    // Takes a new snapshot on each call, so the answer is current; a larger index means nearer to
    // the top.
    auto stack_of = [&](const char* label) { return harness.desktop().window_snapshot(label)->stack_index; };
    harness.desktop().user_focus("main");
    harness.settle();
    const auto main_before = stack_of("main");
    // Keep-above windows stay over a focused ordinary window.
    EXPECT_LT(main_before, stack_of("pet"));

    EXPECT_EQ(harness.desktop().window_snapshot("pet")->page_loads, 1u);
    ASSERT_TRUE(window("pet").reload());
    ASSERT_TRUE(window("pet").reload());
    // One load from the start plus two reloads; the count is up to date as soon as reload returns,
    // without settle().
    EXPECT_EQ(harness.desktop().window_snapshot("pet")->page_loads, 3u);

    // Showing a keep-above window puts it on top of its layer.
    ASSERT_TRUE(window("reminder").show());
    const auto all = harness.desktop().window_snapshots();
    for (const auto& other : all) {
        if (other.label != "reminder") {
            EXPECT_LT(other.stack_index, stack_of("reminder")) << other.label;
        }
    }
}

TEST_F(SimulatedDesktop, FocusMovingBetweenOurWindowsTellsTheWindowThatLostIt) {
    auto app = *harness.app();
    std::mutex mutex;
    std::vector<std::string> heard;
    // The handlers outlast each pass of the loop, so they capture label by value; a reference to
    // it would dangle.
    for (const std::string label : {"main", "ask"}) {
        app.on_window_event(label, [&, label](const shell::WindowEvent& event) {
            if (event.kind != shell::WindowEventKind::Focused && event.kind != shell::WindowEventKind::Unfocused) return;
            std::lock_guard guard(mutex);
            heard.push_back(label + (event.kind == shell::WindowEventKind::Focused ? " in" : " out"));
        });
    }
    // Settles before taking the lock, because the handlers need the same mutex to record what they
    // hear, and waiting for them while holding it could block for good. The exchange empties the
    // list, so each check sees only what happened since the last one.
    auto take = [&] {
        harness.settle();
        std::lock_guard guard(mutex);
        return std::exchange(heard, {});
    };
    using Heard = std::vector<std::string>;
    ASSERT_TRUE(window("main").show());
    ASSERT_TRUE(window("ask").show());
    harness.desktop().user_focus("main");
    // Showing the two windows moved no focus: had it done so, those events would be in this first
    // list too.
    EXPECT_EQ(take(), (Heard{"main in"}));
    harness.desktop().user_focus("ask");
    EXPECT_EQ(take(), (Heard{"main out", "ask in"})) << "the window that lost it first, as on a real desktop";
    // The program moving the focus itself tells the loser as well.
    app.run_on_main_thread([&] { (void)window("main").set_focus(); });
    // Only the loss is heard: main gets no "in" event when the program itself moves the focus,
    // unlike when the user does.
    EXPECT_EQ(take(), (Heard{"ask out"}));
    app.run_on_main_thread([&] { (void)window("main").set_focus(); });
    EXPECT_EQ(take(), Heard{}) << "focusing the focused window moves nothing";
    harness.desktop().focus_other_program(std::nullopt);
    EXPECT_EQ(take(), (Heard{"main out"}));
}

TEST_F(SimulatedDesktop, PagesKeepABoundedWindowOfTheirLatestDeliveries) {
    using shell::headless::HeadlessBackend;
    auto& desktop = harness.desktop();
    const auto main = window("main");
    // Events are delivered straight to the page here, so the test decides their exact number and
    // size.
    auto& page = main.native();
    EXPECT_EQ(desktop.dropped_deliveries(), 0u);
    const auto before = desktop.deliveries().size();
    for (std::size_t i = 0; i < HeadlessBackend::kKeptDeliveries; ++i) {
        ASSERT_TRUE(page.deliver_event("test://tick", std::to_string(i)));
    }
    auto kept = desktop.deliveries();
    ASSERT_EQ(kept.size(), HeadlessBackend::kKeptDeliveries);
    // The new events fill the whole window and push out exactly those that were there before. With
    // 3 earlier deliveries and a limit of N, N + 3 were made, N are kept and 3 are dropped.
    EXPECT_EQ(desktop.dropped_deliveries(), before) << "a reader that counts over the run learns what it missed";
    EXPECT_EQ(kept.front().payload_json, "0");
    EXPECT_EQ(kept.back().payload_json, std::to_string(HeadlessBackend::kKeptDeliveries - 1));

    // Large payloads push older deliveries out by their size; the newest stays even alone over the bound.
    const std::string half(HeadlessBackend::kKeptDeliveryBytes / 2 + 1, 'x');
    // Each payload is just over half the byte bound, so two never fit together: for a bound of
    // 1000 they would be 501 each, 1002 in all.
    ASSERT_TRUE(page.deliver_event("test://large", half));
    ASSERT_TRUE(page.deliver_event("test://large", half));
    kept = desktop.deliveries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().event, "test://large");
    ASSERT_TRUE(page.deliver_event("test://huge", half + half));
    kept = desktop.deliveries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().event, "test://huge");
    // In all, before + kKeptDeliveries + 3 deliveries were made, and only the huge one is still
    // kept.
    EXPECT_EQ(desktop.dropped_deliveries(), before + HeadlessBackend::kKeptDeliveries + 2);
}

TEST_F(SimulatedDesktop, ScriptedPointerLocationAndWallClockReachTheProgram) {
    auto app = *harness.app();
    auto pointer = app.try_state<platform::PointerDevice>();
    ASSERT_NE(pointer, nullptr);
    // Both calls press the same button and differ only in the last argument, so the changed answer
    // comes from the swap alone.
    harness.pointer().set(platform::PointerButtons{.left = false, .right = true, .middle = false}, true);
    EXPECT_TRUE(platform::primary_button_pressed(*pointer)) << "swapped: the right button is the primary one";
    harness.pointer().set(platform::PointerButtons{.left = false, .right = true, .middle = false}, false);
    EXPECT_FALSE(platform::primary_button_pressed(*pointer));

    auto location = app.try_state<platform::LocationService>();
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->request_access(), platform::LocationAccess::unspecified);
    harness.location().set(platform::LocationAccess::allowed, platform::GeoPosition{51.5, -0.12, 35, 1.7e9});
    auto position = location->current_position(std::chrono::minutes(5), std::chrono::seconds(10));
    ASSERT_TRUE(position.has_value());
    EXPECT_DOUBLE_EQ(position->latitude, 51.5);
    harness.location().set(platform::LocationAccess::denied, std::nullopt);
    EXPECT_EQ(location->request_access(), platform::LocationAccess::denied);
    EXPECT_FALSE(location->current_position(std::chrono::minutes(5), std::chrono::seconds(10)).has_value());

    // A user changing the time moves the wall clock only.
    const auto monotonic = harness.clock().now();
    harness.clock().set_wall_time(runtime::WallTime(std::chrono::milliseconds(1'900'000'000'000)));
    EXPECT_EQ(runtime::unix_time_ms(harness.clock().wall_now()), 1'900'000'000'000u);
    // Exact equality can be asked for because the simulated monotonic clock does not run on by
    // itself between the two readings.
    EXPECT_EQ(harness.clock().now(), monotonic);
}

TEST_F(SimulatedDesktop, TheProgramReadsItsEndpointsFromTheContextAndTheyCanBeReplaced) {
    auto app = *harness.app();
    const auto built_in = context::built_in_service_endpoints();
    EXPECT_EQ(context::service_endpoints(app).google_token, built_in.google_token);
    EXPECT_FALSE(context::service_endpoints(app).ca_file.has_value());

    auto changed = context::with_endpoints(context::service_endpoints(app),
                                           base::Json{{"storage", "https://127.0.0.1:9000/v0/b"}});
    ASSERT_TRUE(changed.has_value());
    // Replaces the value inside the state the app already holds, so the next
    // service_endpoints(app) sees it without a restart.
    app.try_state<context::ServiceEndpointsState>()->replace(*changed);
    EXPECT_EQ(context::service_endpoints(app).storage, "https://127.0.0.1:9000/v0/b");
    EXPECT_EQ(context::service_endpoints(app).geocoder, built_in.geocoder) << "the others keep their address";
}

TEST(SimulatedDesktopStart, TheWallClockStartsWhereTheOptionSays) {
    testing_support::TempHome home;
    // The start time has to be in the options before the harness is built, so this test makes its
    // own instead of using the fixture, which builds one with defaults.
    driver::HarnessOptions options;
    options.wall_start = runtime::WallTime(std::chrono::milliseconds(1'800'000'000'000));
    driver::Harness harness(options);
    harness.start();
    EXPECT_EQ(runtime::unix_time_ms(harness.clock().wall_now()), 1'800'000'000'000u);
}

}  // namespace
