/*
 * Covers the Ask window from its arithmetic up to its commands. The first tests call the placement
 * and frame functions directly, with monitors and rectangles made up on the spot, and compare
 * pixel results. The others start the whole program through AskDesk, call commands as a given
 * window's page would, and then read window snapshots and delivered events. Two pieces of state
 * run through them: the presentation id, which ties a close answer to one showing of the window,
 * and the mode, bar or panel, which sets the default and minimum size.
 */
#include "assistant/ask_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "assistant/ask_close.hpp"
#include "assistant/ask_frame.hpp"
#include "assistant/ask_services.hpp"
#include "assistant/ask_window.hpp"
#include "assistant/tutorial_runtime.hpp"
#include "base/files.hpp"
#include "support/log_capture.hpp"
#include "assistant/ask_desk.hpp"

namespace {

using ask_testing::AskDesk;
using base::Json;

// ---- placement beside the pet --------------------------------------------------------

shell::Monitor monitor_at(shell::PhysicalRect bounds, shell::PhysicalRect work_area, double scale) {
    // text_scale keeps its default here; a test that needs another sets it on the result.
    shell::Monitor m;
    m.name = "test";
    m.bounds = bounds;
    m.work_area = work_area;
    m.scale_factor = scale;
    return m;
}

// The pet window of scale 1: 408 x 632 logical, the stage 292 square at (58, 340).
pet_window::PetWindowLayout unit_layout() {
    // The stage's right edge is at 58 + 292 = 350 and its bottom at 340 + 292 = 632, the bottom of
    // the pet window. The placement tests aim at this corner, (350, 632) from the pet's position.
    return {.height = 632, .stage_height = 292, .stage_left = 58, .stage_top = 340, .stage_width = 292, .width = 408};
}

TEST(AskPlacement, PanelCornerLandsOnTheStageCornerInsideTheWorkArea) {
    // `pet` is the position of the pet window; `origin` and `size` are what the Ask window should
    // get, in physical pixels.
    struct Case {
        const char* what;
        double scale;
        double frame_w, frame_h;
        shell::PhysicalPosition pet;
        shell::PhysicalPosition origin;
        shell::PhysicalSize size;
    };
    // First row: the corner (1350, 932) less 390 x 233 gives (960, 699). Second: 233 x 1.5 = 349.5
    // rounds to 350. Third: the corner is at -40 + 350 = 310, so a width of 440 would start at
    // -130; the window is moved to 0, and its top is 932 - 699 = 233.
    const Case cases[] = {
        // Stage (1058, 640)-(1350, 932): panel 390 x 233 ends there.
        {"bar beside the pet", 1.0, 390, 233, {1000, 300}, {960, 699}, {390, 233}},
        {"bar at 1.5 rounds its height", 1.5, 390, 233, {1000, 300}, {0, 0}, {585, 350}},
        {"pet at the left edge pulls the panel in", 1.0, 440, 699, {-40, 300}, {0, 233}, {440, 699}},
    };
    for (const auto& c : cases) {
        assistant::AskPlacementInput input;
        input.display = monitor_at({{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, c.scale);
        input.frame_width = c.frame_w;
        input.frame_height = c.frame_h;
        input.pet_position = c.pet;
        input.pet_size = {static_cast<std::uint32_t>(std::lround(408 * c.scale)),
                          static_cast<std::uint32_t>(std::lround(632 * c.scale))};
        input.layout = unit_layout();
        const auto placed = assistant::compute_ask_placement(input);
        EXPECT_EQ(placed.size.width, c.size.width) << c.what;
        EXPECT_EQ(placed.size.height, c.size.height) << c.what;
        // The origin in the row with scale 1.5 is a mere filler and is not compared.
        if (c.scale == 1.0) {
            EXPECT_EQ(placed.origin.x, c.origin.x) << c.what;
            EXPECT_EQ(placed.origin.y, c.origin.y) << c.what;
        }
        // The reported edges have to follow the origin after it was moved in: the third row gives
        // 0 + 440 = 440, not the stage corner at 310. The sum is made in 64 bits, because a signed
        // origin plus an unsigned width would turn unsigned.
        EXPECT_EQ(placed.pet.ask_right, placed.origin.x + std::int64_t{placed.size.width}) << c.what;
        EXPECT_EQ(placed.pet.ask_bottom, placed.origin.y + std::int64_t{placed.size.height}) << c.what;
    }
}

// A desktop's large text draws the page larger: the window grows with it, and no further
// than its work area (1920 x 1040 here) holds.
TEST(AskPlacement, TheWindowGrowsWithTheTextScaleWithinTheWorkArea) {
    struct Case {
        const char* what;
        double scale, text_scale;
        double frame_w, frame_h;
        shell::PhysicalSize size;
    };
    // Both scales multiply the frame. 390 x 1.25 = 487.5 rounds to 488 and 233 x 1.25 = 291.25 to
    // 291; with 2 and 1.5 the factor is 3, giving 1170 x 699. The panel would be 699 x 2 = 1398
    // high and is cut to 1040, while its width of 880 fits.
    const Case cases[] = {
        {"bar at text scale 1.25", 1.0, 1.25, 390, 233, {488, 291}},
        {"bar at text scale 2", 1.0, 2.0, 390, 233, {780, 466}},
        {"bar at scale 2 and text scale 1.5", 2.0, 1.5, 390, 233, {1170, 699}},
        {"panel at text scale 2 is cut to the work area's height", 1.0, 2.0, 440, 699, {880, 1040}},
        {"an unreadable text scale counts as 1", 1.0, NAN, 390, 233, {390, 233}},
    };
    for (const auto& c : cases) {
        assistant::AskPlacementInput input;
        input.display = monitor_at({{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, c.scale);
        input.display.text_scale = c.text_scale;
        input.frame_width = c.frame_w;
        input.frame_height = c.frame_h;
        // The pet window grows with the text scale too: 408 x 632 layout units.
        const double unit = std::max(c.scale, 1.0) * (std::isfinite(c.text_scale) ? c.text_scale : 1.0);
        input.pet_position = {600, 100};
        input.pet_size = {static_cast<std::uint32_t>(std::lround(408 * unit)),
                          static_cast<std::uint32_t>(std::lround(632 * unit))};
        // The layout stays in its own units. The scale is carried by the pet window's size, which
        // is why that size has to grow by the same factor.
        input.layout = unit_layout();
        const auto placed = assistant::compute_ask_placement(input);
        EXPECT_EQ(placed.size, c.size) << c.what;
        // The stage can reach below the work area: at a factor of 3 its bottom is at 100 + 632 x 3
        // = 1996. The window then has to move up to end by 1040, without its top passing 0.
        EXPECT_GE(placed.origin.y, 0) << c.what;
        EXPECT_LE(placed.origin.y + std::int64_t{placed.size.height}, 1040) << c.what;
        EXPECT_LE(placed.origin.x + std::int64_t{placed.size.width}, 1920) << c.what;
    }
}

TEST(AskPlacement, APetOutsideItsWorkAreaGetsTheCentredFallback) {
    // Called directly first, then reached through compute_ask_placement below; both have to give
    // the same origin.
    const auto origin = assistant::centered_ask_fallback_origin({{0, 0}, {2560, 1440}}, 2.0, 390, 233);
    EXPECT_EQ(origin.x, 420);
    EXPECT_EQ(origin.y, 40);

    assistant::AskPlacementInput input;
    input.display = monitor_at({{0, 0}, {2560, 1440}}, {{0, 0}, {2560, 1440}}, 2.0);
    input.frame_width = 390;
    input.frame_height = 233;
    // Far outside the 2560 x 1440 monitor, so there is no stage corner to align with. The size is
    // still scaled as usual: 390 x 2 = 780.
    input.pet_position = {5000, 5000};
    input.pet_size = {816, 1264};
    input.layout = unit_layout();
    const auto placed = assistant::compute_ask_placement(input);
    EXPECT_EQ(placed.origin.x, 420);
    EXPECT_EQ(placed.origin.y, 40);
    EXPECT_EQ(placed.size.width, 780U);
}

TEST(AskPlacement, StagePointSaturatesInsteadOfWrapping) {
    assistant::AskPlacementInput input;
    input.display = monitor_at({{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0);
    input.frame_width = 390;
    input.frame_height = 233;
    // The stage starts 58 to the right of the pet, which is 48 past the largest 32-bit value.
    // Wrapped around, it would land far to the left with a negative x.
    input.pet_position = {std::numeric_limits<std::int32_t>::max() - 10, 0};
    input.pet_size = {408, 632};
    input.layout = unit_layout();
    const auto placed = assistant::compute_ask_placement(input);
    EXPECT_EQ(placed.pet.stage_x, std::numeric_limits<std::int32_t>::max());
}

// ---- frame arithmetic -----------------------------------------------------------------

TEST(AskFrame, GrowthKeepsTheBottomRightCornerAndStaysInTheWorkArea) {
    const shell::PhysicalRect area{{0, 0}, {1920, 1040}};
    // The corner is (1000 + 390, 500 + 233) = (1390, 733). Less 440 x 699 that gives the origin
    // (950, 34).
    auto grown = assistant::grow_ask_rect_in_work_area({{1000, 500}, {390, 233}}, 440, 699, area);
    EXPECT_EQ(grown, (shell::PhysicalRect{{950, 34}, {440, 699}}));
    // Near the top the panel may not rise above the work area; it extends downwards.
    grown = assistant::grow_ask_rect_in_work_area({{1000, 100}, {390, 233}}, 440, 699, area);
    // Here the bottom is at 333, so the corner rule alone would put the top at 333 - 699 = -366.
    // It is held at 0 and the bottom edge moves down to 699 instead.
    EXPECT_EQ(grown, (shell::PhysicalRect{{950, 0}, {440, 699}}));
    // Without a work area only the corner rule applies.
    grown = assistant::grow_ask_rect_in_work_area({{1000, 100}, {390, 233}}, 440, 699, std::nullopt);
    EXPECT_EQ(grown, (shell::PhysicalRect{{950, -366}, {440, 699}}));
    // The panel at a text scale of 2 (880 x 1398) grows no taller than the work area.
    grown = assistant::grow_ask_rect_in_work_area({{1000, 500}, {780, 466}}, 880, 1398, area);
    // The right edge stays at 1780, so x is 1780 - 880 = 900. The height is cut to 1040 first, and
    // a window as tall as the work area can only start at its top.
    EXPECT_EQ(grown, (shell::PhysicalRect{{900, 0}, {880, 1040}}));
}

TEST(AskFrame, TheMinimumIsTheModesInThePagesPixelsNoLargerThanTheWorkArea) {
    const shell::PhysicalRect area{{0, 0}, {1920, 1040}};
    using Frame = std::pair<double, double>;
    // The first argument picks the panel. The bar takes 233 x 2 = 466 physical pixels, well within
    // 1040, so it keeps its full minimum.
    EXPECT_EQ(assistant::ask_min_frame(false, 2.0, area), (Frame{390, 233}));
    EXPECT_EQ(assistant::ask_min_frame(true, 1.0, area), (Frame{390, 609}));
    // 609 x 2 would pass 1040: the page gets what the work area holds, 520.
    EXPECT_EQ(assistant::ask_min_frame(true, 2.0, area), (Frame{390, 520}));
    // Without a work area there is nothing to cut the height to, and the panel's minimum stays
    // whole.
    EXPECT_EQ(assistant::ask_min_frame(true, 2.0, std::nullopt), (Frame{390, 609}));
}

TEST(AskFrame, RememberedPanelSizeDropsTheChromeAndKeepsTheMinimum) {
    struct Case {
        shell::PhysicalSize outer;
        double scale;
        std::optional<std::array<double, 2>> expected;
    };
    // The height loses 129 of chrome: 829 becomes 700. The outer size is first divided by the
    // scale, so 880 x 1398 at 2 is 440 x 699, the default panel, and nothing is remembered. 300 x
    // 500 would leave 300 x 371 and is raised to 390 x 480, which with the chrome is the 609 of
    // the panel's minimum.
    const Case cases[] = {
        {{440, 699}, 1.0, std::nullopt},
        {{600, 829}, 1.0, std::array<double, 2>{600, 700}},
        {{300, 500}, 1.0, std::array<double, 2>{390, 480}},
        {{880, 1398}, 2.0, std::nullopt},
        // A scale under 1 is treated as 1, like every other geometry of the window.
        {{600, 829}, 0.0, std::array<double, 2>{600, 700}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assistant::remembered_panel_size(c.outer, c.scale), c.expected)
            << c.outer.width << "x" << c.outer.height << " @" << c.scale;
    }
    // The way back adds the chrome again: 300 + 129 = 429 is under the minimum, so the height
    // becomes 609.
    EXPECT_EQ(assistant::panel_default_frame(std::array<double, 2>{500, 300}), (std::pair<double, double>{500, 609}));
    // One number that is not finite discards the pair. The height does not become 609 as in the
    // line above but falls back to the default 699.
    EXPECT_EQ(assistant::panel_default_frame(std::array<double, 2>{NAN, 300}), (std::pair<double, double>{440, 699}));
}

// ---- window rules -----------------------------------------------------------------------

TEST(AskCommands, EachCommandRefusesTheWindowsItDoesNotServe) {
    AskDesk desk;
    struct Case {
        const char* command;
        Json args;
        const char* refused_window;
        const char* text;
    };
    // Each row names a window the command must refuse and the exact text the page gets.
    // assistant_tutorial_action has two rows because two pairs of window and action are refused.
    const Case cases[] = {
        {"present_ask_window", Json::object(), "pet", "Ask can only be presented by the main window"},
        {"get_ask_window_presentation_id", Json::object(), "pet", "Ask presentation is unavailable to this window"},
        {"request_ask_close", Json::object(), "ask", "Ask close can only be requested by Main"},
        {"complete_ask_close", {{"presentationId", 1}}, "pet", "Ask close is unavailable to this window"},
        {"get_ask_panel_mode", Json::object(), "reminder", "Ask panel mode is unavailable to this window"},
        {"set_ask_conversation_present", {{"present", true}}, "main",
         "Only the Ask window reports its conversation cache"},
        {"mark_ask_message_sent", Json::object(), "main", "Only the Ask window reports sent messages"},
        {"get_ask_window_frame", Json::object(), "main", "Ask frame is only available to the Ask window"},
        {"set_ask_window_frame", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 400}}, "main",
         "Ask frame is only available to the Ask window"},
        {"begin_ask_edge_resize", {{"direction", "north"}}, "main",
         "Ask edge resize is only available to the Ask window"},
        {"set_ask_window_expanded", {{"expanded", true}}, "main", "Ask expand is only available to the Ask window"},
        {"get_ask_native_state", Json::object(), "ask", "Ask native state can only be read by Main"},
        {"is_ask_window_visible", Json::object(), "ask", "Ask visibility can only be read by Main"},
        {"set_ask_shortcut_available", {{"available", true}}, "ask", "Ask availability can only be set by Main"},
        {"get_ask_shortcut_permission", {{"prompt", false}}, "ask",
         "Ask shortcut permission can only be requested by Main"},
        {"has_shown_assistant_tutorial", {{"accountId", "a"}}, "ask", "Tutorial progress unavailable"},
        {"mark_assistant_tutorial_shown", {{"accountId", "a"}}, "ask", "Tutorial progress unavailable"},
        {"get_assistant_tutorial", Json::object(), "ask", "Tutorial snapshot unavailable"},
        {"assistant_tutorial_action", {{"runId", "x"}, {"step", "summon"}, {"action", "timer"}}, "main",
         "Tutorial action unavailable to this window"},
        {"assistant_tutorial_action", {{"runId", "x"}, {"step", "summon"}, {"action", "ready"}}, "reminder",
         "Tutorial action unavailable to this window"},
    };
    // One program serves all the rows. The arguments are complete, so that the refusal comes from
    // the calling window and not from a missing value.
    for (const auto& c : cases) {
        auto reply = desk.call(c.refused_window, c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_EQ(reply.value, Json(c.text)) << c.command;
    }
    // The permission needs no system consent: main always gets true, whatever it asks.
    EXPECT_EQ(desk.call("main", "get_ask_shortcut_permission", {{"prompt", false}}).value, Json(true));
    // The value of "prompt" does not matter, but leaving it out is an error even for the main
    // window.
    auto missing = desk.call("main", "get_ask_shortcut_permission");
    EXPECT_FALSE(missing.ok);
}

// ---- presentation and close ------------------------------------------------------------

TEST(AskPresentation, IdsAdvanceOnlyWhenTheHiddenWindowIsPresented) {
    AskDesk desk;
    // Ask has to be made available before it can be presented. The refused attempt uses up no id:
    // the next line still reads 0, which stands for no presentation yet.
    EXPECT_EQ(desk.call("main", "present_ask_window").value, Json("Ask is unavailable"));
    EXPECT_EQ(desk.call("ask", "get_ask_window_presentation_id").value, Json(0));
    // Nothing to close before the first presentation.
    desk.harness.desktop().user_close("ask");
    desk.harness.settle();
    EXPECT_TRUE(desk.received("ask://close-requested").empty());
    // The close gesture must not have destroyed the window. For a missing window AskDesk hands
    // back a blank snapshot, so the label tells the two apart.
    EXPECT_TRUE(desk.window("ask").label == "ask");

    desk.make_available();
    auto first = desk.call("main", "present_ask_window");
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value, Json(1));
    EXPECT_TRUE(desk.window("ask").visible);
    EXPECT_EQ(desk.call("main", "get_ask_window_presentation_id").value, Json(1));
    const auto presented = desk.received("ask://presented", "ask");
    ASSERT_EQ(presented.size(), 1U);
    // Compared as text, which fixes the names in the payload as well as the values.
    EXPECT_EQ(presented[0].dump(), R"({"presentationId":1,"version":1})");
    const auto where = desk.window("ask").position;

    // A shown window is refocused: same id, a composer focus request, nothing moves.
    EXPECT_EQ(desk.call("main", "present_ask_window").value, Json(1));
    EXPECT_EQ(desk.received("ask://composer-focus-requested", "ask").size(), 1U);
    EXPECT_EQ(desk.window("ask").position, where);
    // Counts again after the second call: focusing a shown window must not announce a new
    // presentation.
    EXPECT_EQ(desk.received("ask://presented", "ask").size(), 1U);

    // The native state follows the window.
    auto state = desk.received("ask://native-state-changed", "main");
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(state.back()["askVisible"], Json(true));
}

TEST(AskPresentation, ARunningTutorialRefusesEveryCallerFirst) {
    AskDesk desk;
    {
        // The block matters: the slot's lock is released at its end. Held any longer, it would
        // block the commands below, which have to look into the same slot.
        auto runtime = assistant::tutorial_runtime(desk.app());
        auto slot = runtime->slot.lock();
        // A run in the slot is enough to count as running; apart from its id it keeps its
        // defaults.
        assistant::ActiveTutorialRun run;
        run.snapshot.run_id = "r";
        **slot = run;
    }
    // Ask is not available here, and the pet may not present it at all, yet both windows get the
    // tutorial's text. That check therefore has to come before the others.
    for (const char* window : {"main", "pet"}) {
        EXPECT_EQ(desk.call(window, "present_ask_window").value, Json("Assistant Tutorial owns the desktop")) << window;
    }
}

TEST(AskClose, OnlyAnAnswerForTheCurrentPresentationHidesThePanel) {
    AskDesk desk;
    desk.make_available();
    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);

    // The system's close gesture is turned into a request to the page.
    desk.harness.desktop().user_close("ask");
    desk.harness.settle();
    auto requests = desk.received("ask://close-requested", "ask");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].dump(), R"({"presentationId":1,"version":1})");
    // The window stays up after the gesture. It hides once its page has answered with the current
    // id.
    EXPECT_TRUE(desk.window("ask").visible);

    EXPECT_EQ(desk.call("main", "request_ask_close").value, Json(true));
    // Presentation 1 is showing, so 0 and 7 belong to no current one. Such an answer is not an
    // error: the reply is false and the window stays.
    for (std::uint64_t stale : {0, 7}) {
        EXPECT_EQ(desk.call("ask", "complete_ask_close", {{"presentationId", stale}}).value, Json(false));
        EXPECT_TRUE(desk.window("ask").visible);
    }
    EXPECT_EQ(desk.call("ask", "complete_ask_close", {{"presentationId", 1}}).value, Json(true));
    EXPECT_FALSE(desk.window("ask").visible);
    // With the window hidden there is nothing to ask for, so the same request that gave true above
    // now gives false.
    EXPECT_EQ(desk.call("main", "request_ask_close").value, Json(false));
    EXPECT_EQ(desk.call("main", "is_ask_window_visible").value, Json(false));

    // A late answer for the first presentation cannot hide the second one.
    EXPECT_EQ(desk.call("main", "present_ask_window").value, Json(2));
    EXPECT_EQ(desk.call("ask", "complete_ask_close", {{"presentationId", 1}}).value, Json(false));
    EXPECT_TRUE(desk.window("ask").visible);
}

TEST(AskClose, PanelModeRemembersTheSizeTheUserLeftItAt) {
    AskDesk desk;
    desk.make_available();
    // Sets the mode before the window is shown, so that it opens as a panel at 440 x 699.
    ASSERT_EQ(desk.call("ask", "set_ask_conversation_present", {{"present", true}}).value, Json("panel"));
    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);
    EXPECT_EQ(desk.window("ask").size, (shell::PhysicalSize{440, 699}));
    desk.harness.desktop().user_resize("ask", {600, 829});
    desk.harness.settle();
    // The size is stored when the close completes, which is why the settings file is read after
    // this step.
    ASSERT_EQ(desk.call("ask", "complete_ask_close", {{"presentationId", 1}}).value, Json(true));
    auto settings = base::read_file(desk.home.data_dir() / "settings.json");
    ASSERT_TRUE(settings.has_value());
    // Stored without the chrome: 829 - 129 = 700. Opening adds the 129 again and gives the 829
    // expected below.
    EXPECT_EQ(Json::parse(*settings)["askPanelSize"], Json::parse("[600,700]"));

    // The next presentation opens at the remembered size.
    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);
    EXPECT_EQ(desk.window("ask").size, (shell::PhysicalSize{600, 829}));
}

// ---- modes, frame and expansion ----------------------------------------------------------

TEST(AskFrame, ThePageSetsItsFrameWithinTheModesMinimum) {
    AskDesk desk;
    desk.make_available();
    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);
    EXPECT_EQ(desk.call("main", "get_ask_panel_mode").value, Json("bar"));
    ASSERT_TRUE(desk.call("ask", "set_ask_window_frame", {{"x", 100}, {"y", 50}, {"width", 100}, {"height", 300}}).ok);
    // The width of 100 is raised to the bar's 390, while the height of 300 is above 233 and stays.
    // The position is taken as given.
    EXPECT_EQ(desk.window("ask").size, (shell::PhysicalSize{390, 300}));
    EXPECT_EQ(desk.window("ask").position, (shell::PhysicalPosition{100, 50}));
    auto frame = desk.call("ask", "get_ask_window_frame");
    EXPECT_EQ(frame.value.dump(), R"({"x":100.0,"y":50.0,"width":390.0,"height":300.0,"min_width":390.0,"min_height":233.0})");

    // A non-finite value moves nothing. (JSON has no NaN; a huge number overflows to infinity.)
    auto bad = desk.call("ask", "set_ask_window_frame", {{"x", 1e308 * 10}, {"y", 0}, {"width", 500}, {"height", 500}});
    EXPECT_FALSE(bad.ok);
    // One bad number refuses the whole frame, although the width and height of 500 would have been
    // allowed.
    EXPECT_EQ(desk.window("ask").size, (shell::PhysicalSize{390, 300}));

    ASSERT_EQ(desk.call("ask", "set_ask_conversation_present", {{"present", true}}).value, Json("panel"));
    ASSERT_TRUE(desk.call("ask", "set_ask_window_frame", {{"x", 100}, {"y", 50}, {"width", 500}, {"height", 300}}).ok);
    // The same height of 300 is now under the panel's minimum and becomes 609; the width of 500
    // stays.
    EXPECT_EQ(desk.window("ask").size, (shell::PhysicalSize{500, 609}));
}

TEST(AskFrame, ExpandingTwiceThenCollapsingRestoresTheFirstFrame) {
    AskDesk desk;
    desk.make_available();
    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);
    const auto before = desk.window("ask");
    // Collapsing a window that was not expanded succeeds, answers null and moves nothing.
    EXPECT_EQ(desk.call("ask", "set_ask_window_expanded", {{"expanded", false}}).value, Json(nullptr));
    EXPECT_EQ(desk.window("ask").position, before.position);
    ASSERT_TRUE(desk.call("ask", "set_ask_window_expanded", {{"expanded", true}}).ok);
    EXPECT_EQ(desk.window("ask").size, (shell::PhysicalSize{1920, 1080}));
    // The second expansion must not replace the remembered frame. If it did, collapsing would
    // restore 1920 x 1080 instead of the frame from before the first one.
    ASSERT_TRUE(desk.call("ask", "set_ask_window_expanded", {{"expanded", true}}).ok);
    ASSERT_TRUE(desk.call("ask", "set_ask_window_expanded", {{"expanded", false}}).ok);
    EXPECT_EQ(desk.window("ask").size, before.size);
    EXPECT_EQ(desk.window("ask").position, before.position);
}

TEST(AskFrame, TheFirstMessageTurnsTheBarIntoThePanelOnce) {
    AskDesk desk;
    desk.make_available();
    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);
    // Puts the bar where its corner is (1390, 733), so that growing to 440 x 699 has to give the
    // origin (950, 34).
    ASSERT_TRUE(desk.call("ask", "set_ask_window_frame", {{"x", 1000}, {"y", 500}, {"width", 390}, {"height", 233}}).ok);
    EXPECT_EQ(desk.call("ask", "mark_ask_message_sent").value, Json("panel"));
    EXPECT_EQ(desk.window("ask").size, (shell::PhysicalSize{440, 699}));
    EXPECT_EQ(desk.window("ask").position, (shell::PhysicalPosition{950, 34}));
    // The window is a panel already, so a second message answers the same mode and does not grow
    // or move it.
    EXPECT_EQ(desk.call("ask", "mark_ask_message_sent").value, Json("panel"));
    EXPECT_EQ(desk.window("ask").position, (shell::PhysicalPosition{950, 34}));
    // The page reporting an empty cache brings the bar back for the next presentation only.
    EXPECT_EQ(desk.call("ask", "set_ask_conversation_present", {{"present", false}}).value, Json("bar"));
    // The visible window keeps its panel size although the mode is now the bar.
    EXPECT_EQ(desk.window("ask").size, (shell::PhysicalSize{440, 699}));
}

TEST(AskFrame, TheWindowsMinimumFollowsTheModeFromPresentationAndTheFirstMessage) {
    AskDesk desk;
    desk.make_available();
    // A window without a minimum gives a zero size, which fails the comparisons below.
    const auto minimum = [&] { return desk.window("ask").min_size.value_or(shell::LogicalSize{}); };
    const auto is = [](shell::LogicalSize size, double width, double height) {
        return size.width == width && size.height == height;
    };
    EXPECT_TRUE(is(minimum(), 390, 233)) << "created as a bar";

    // The mode changes while hidden; the minimum follows at the next presentation.
    ASSERT_EQ(desk.call("ask", "set_ask_conversation_present", {{"present", true}}).value, Json("panel"));
    EXPECT_TRUE(is(minimum(), 390, 233));
    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);
    EXPECT_TRUE(is(minimum(), 390, 609));
    ASSERT_EQ(desk.call("ask", "complete_ask_close", {{"presentationId", 1}}).value, Json(true));

    ASSERT_EQ(desk.call("ask", "set_ask_conversation_present", {{"present", false}}).value, Json("bar"));
    // This is the second presentation, so the close further down has to answer with id 2.
    ASSERT_TRUE(desk.call("main", "present_ask_window").ok);
    EXPECT_TRUE(is(minimum(), 390, 233));

    // The first message raises it with the window, and even for a hidden window.
    EXPECT_EQ(desk.call("ask", "mark_ask_message_sent").value, Json("panel"));
    EXPECT_TRUE(is(minimum(), 390, 609));
    ASSERT_EQ(desk.call("ask", "complete_ask_close", {{"presentationId", 2}}).value, Json(true));
    ASSERT_EQ(desk.call("ask", "set_ask_conversation_present", {{"present", false}}).value, Json("bar"));
    // Going back to the bar leaves the minimum of a hidden window as it was, so the bar's minimum
    // is put back by hand. Otherwise the 609 checked below could be left over from the earlier
    // message.
    desk.on_main([](shell::App& app) { (void)app.get_window("ask")->set_min_size({390, 233}); });
    EXPECT_EQ(desk.call("ask", "mark_ask_message_sent").value, Json("panel"));
    EXPECT_TRUE(is(minimum(), 390, 609));
    // The message raised the minimum without bringing the window up.
    EXPECT_FALSE(desk.window("ask").visible);
}

// ---- availability ----------------------------------------------------------------------------

TEST(AskAvailability, TheFlagAnswersWhetherItChangedAndPublishesEachTime) {
    AskDesk desk;
    // Counts what was delivered before, because starting the program may already have published
    // the state.
    const auto before = desk.received("ask://native-state-changed", "main").size();
    EXPECT_EQ(desk.call("main", "set_ask_shortcut_available", {{"available", true}}).value, Json(true));
    EXPECT_EQ(desk.call("main", "set_ask_shortcut_available", {{"available", true}}).value, Json(false));
    // Both calls publish, even the second one, which changed nothing and answered false.
    EXPECT_EQ(desk.received("ask://native-state-changed", "main").size(), before + 2);
    auto state = desk.call("main", "get_ask_native_state");
    ASSERT_TRUE(state.ok);
    EXPECT_EQ(state.value["askVisible"], Json(false));
    // Fixes the number of fields, so that one added to the native state is noticed here.
    EXPECT_EQ(state.value.size(), 2U);
}

}  // namespace
