/*
 * Pins down the arithmetic that turns a pet scale into a window frame with a stage inside it, and
 * the rules for placing, moving and saving that frame. The pure functions are checked against
 * tables of numbers. The functions that change a window run against a PetApp on the simulated
 * desktop, whose snapshot shows the result. Geometry changes are chained: each step passes on the
 * previous layout and the returned anchor, so that a frame pulled in at an edge can still find its
 * way back. The last tests cover the shared settings, locks and counters behind this.
 */
#include "pet_window/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/settings.hpp"
#include "pet_window/pet_app.hpp"
#include "pet_window/private/state.hpp"
#include "pet_window/shared_state.hpp"
#include "presentations/pet_window_facing.hpp"

namespace {

using pet_window::PetWindowLayout;
using pet_window::StagePoint;
// A scale that is not finite is read as 1, not clamped to the nearer end: plus infinity gives the
// 632 px high window, not the 1137.6 px one of the largest scale.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct LayoutCase {
    const char* name;
    double raw;
    PetWindowLayout expected;
};

class PetLayoutRule : public ::testing::TestWithParam<LayoutCase> {};

// The expected numbers follow from the scale s, held to 0.25 to 1.8. The stage is a square of 292
// s, its top is the larger of 88 and 340 s, and its left is the larger of 116 s and half of what
// the stage leaves of 292. At 0.25 that gives a 73 px stage, top 88 because 85 is too small, left
// (292 - 73) / 2 = 109.5, and height 88 + 73 = 161.
TEST_P(PetLayoutRule, GivesTheWindowAndStageForTheScale) {
    const auto& c = GetParam();
    const auto got = pet_window::layout_for_scale(c.raw);
    // The width also keeps half of the unused 292 px to the right of the stage: at 0.75 it is 87 +
    // 219 + 36.5 = 342.5, while from scale 1 up the stage ends at the window's right edge.
    EXPECT_DOUBLE_EQ(got.width, c.expected.width);
    EXPECT_DOUBLE_EQ(got.height, c.expected.height);
    EXPECT_DOUBLE_EQ(got.stage_left, c.expected.stage_left);
    EXPECT_DOUBLE_EQ(got.stage_top, c.expected.stage_top);
    EXPECT_DOUBLE_EQ(got.stage_width, c.expected.stage_width);
    EXPECT_DOUBLE_EQ(got.stage_height, c.expected.stage_height);
}

// Fields in declaration order: height, stage_height, stage_left, stage_top, stage_width, width.
INSTANTIATE_TEST_SUITE_P(
    Scales, PetLayoutRule,
    ::testing::Values(LayoutCase{"quarter", 0.25, {161, 73, 109.5, 88, 73, 292}},
                      LayoutCase{"half", 0.5, {316, 146, 73, 170, 146, 292}},
                      LayoutCase{"three_quarters", 0.75, {474, 219, 87, 255, 219, 342.5}},
                      LayoutCase{"one", 1.0, {632, 292, 116, 340, 292, 408}},
                      LayoutCase{"one_and_a_half", 1.5, {948, 438, 174, 510, 438, 612}},
                      LayoutCase{"largest", 1.8, {1137.6, 525.6, 208.8, 612, 525.6, 734.4}},
                      LayoutCase{"below_range_clamps_up", 0.1, {161, 73, 109.5, 88, 73, 292}},
                      LayoutCase{"above_range_clamps_down", 2.0, {1137.6, 525.6, 208.8, 612, 525.6, 734.4}},
                      LayoutCase{"nan_is_one", kNaN, {632, 292, 116, 340, 292, 408}},
                      LayoutCase{"infinity_is_one", kInf, {632, 292, 116, 340, 292, 408}},
                      LayoutCase{"minus_infinity_is_one", -kInf, {632, 292, 116, 340, 292, 408}}),
    [](const ::testing::TestParamInfo<LayoutCase>& case_info) { return std::string(case_info.param.name); });

TEST(PetScaleFromHeight, RecoversTheScaleAWindowWasLaidOutFor) {
    EXPECT_DOUBLE_EQ(pet_window::pet_scale_from_window_height(632, 1), 1.0);
    // Dividing by 632 would give 161 / 632, about 0.255. The 88 px kept above a small stage has to
    // come off first: (161 - 88) / 292 = 0.25.
    EXPECT_DOUBLE_EQ(pet_window::pet_scale_from_window_height(161, 1), 0.25);
    // The second argument is the monitor's scale factor. 316 physical pixels at factor 2 are 158
    // logical ones, shorter than the smallest window of 161, so the answer is held at 0.25.
    EXPECT_DOUBLE_EQ(pet_window::pet_scale_from_window_height(316, 2), 0.25);
    EXPECT_DOUBLE_EQ(pet_window::pet_scale_from_window_height(948, 1), 1.5);
    EXPECT_DOUBLE_EQ(pet_window::pet_scale_from_window_height(316, 1), 0.5);
}

TEST(PetDefaultPosition, StandsInTheBottomRightCornerWithAScaledMargin) {
    const pet_window::MonitorRect area{0, 0, 1920, 1040, 1.5};
    // Size and 40 px margin are both multiplied by the monitor's factor: 292 x 1.5 = 438 and 40 x
    // 1.5 = 60, so x = 1920 - 438 - 60 = 1422 and y = 1040 - 438 - 60 = 542.
    EXPECT_EQ(pet_window::default_pet_position(area, 292, 292), (std::pair<std::int64_t, std::int64_t>{1422, 542}));
    EXPECT_EQ(pet_window::default_pet_position(area, 5000, 5000), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    const pet_window::MonitorRect offset{-1920, 100, 1920, 1080, 1.0};
    // The area's origin counts too: -1920 + 1920 - 292 - 40 = -332, and 100 + 1080 - 292 - 40 =
    // 848. A negative coordinate is a valid place here.
    EXPECT_EQ(pet_window::default_pet_position(offset, 292, 292), (std::pair<std::int64_t, std::int64_t>{-332, 848}));
}

TEST(PetTutorialFrameClamp, PullsTheCompactFrameOntoTheMonitorItOverlaps) {
    const pet_window::MonitorRect area{0, 0, 1920, 1040, 1.0};
    // Inside: the stage point is the centre minus half the stage.
    EXPECT_EQ(pet_window::clamp_pet_frame_to_monitor(960, 520, area, 1.0), (StagePoint{814, 374}));
    // Past the bottom-right edge: the 292 x 380 frame is pulled in, stage at its bottom.
    EXPECT_EQ(pet_window::clamp_pet_frame_to_monitor(1900, 1030, area, 1.0), (StagePoint{1628, 748}));
    // Past the top-left: the frame aligns with the monitor's origin, room above the stage kept.
    EXPECT_EQ(pet_window::clamp_pet_frame_to_monitor(10, 10, area, 1.0), (StagePoint{0, 88}));
    // Far away from every monitor: left as wanted.
    EXPECT_EQ(pet_window::clamp_pet_frame_to_monitor(100000, 100000, area, 1.0), (StagePoint{99854, 99854}));
}

TEST(PetGeometryChange, KeepsTheStageCentreWhereItWas) {
    testing_support::PetApp pet;
    auto window = pet.app.get_window("pet");
    ASSERT_TRUE(window);
    // The window starts at (1000, 500), so the stage centre is (1000 + 116 + 146, 500 + 340 + 146)
    // = (1262, 986). At scale 0.5 the centre sits 146 right of and 243 below the window's corner,
    // which gives (1116, 743).
    auto changed = pet_window::guarded_pet_geometry_change(*window, pet_window::layout_for_scale(1.0),
                                                           pet_window::layout_for_scale(0.5));
    ASSERT_TRUE(changed) << changed.error();
    ASSERT_TRUE(changed->position);
    EXPECT_EQ(*changed->position, (shell::PhysicalPosition{1116, 743}));
    EXPECT_EQ(pet.window()->size, (shell::PhysicalSize{292, 316}));
}

// Scale steps on a 1920 x 1040 work area from the first-start place (stage point
// (1588, 708), 40 px in from the corner), each from the frame the step before left.
TEST(PetGeometryChange, PullsAGrownStageOntoTheWorkAreaAndGivesTheFrameBackWhenItShrinks) {
    testing_support::PetApp pet;
    auto window = pet.app.get_window("pet");
    ASSERT_TRUE(window);
    const pet_window::MonitorRect area{0, 0, 1920, 1040, 1.0};
    const std::vector<pet_window::MonitorRect> work_areas{area};
    ASSERT_TRUE(window->set_position({1472, 368}));
    struct Step {
        double scale;
        shell::PhysicalPosition window_at;
        shell::PhysicalSize size;
    };
    const Step steps[] = {
        // The stage would end 33 px past the right and bottom edges: pulled in.
        {1.5, {1308, 92}, {612, 948}},
        {1.0, {1472, 368}, {408, 632}},
        // Taller than the work area: the stage and the 88 px above it stay on it, the
        // window's top reaches above the screen.
        {1.8, {1185, -98}, {734, 1138}},
        {1.0, {1472, 368}, {408, 632}},
        {0.5, {1588, 611}, {292, 316}},
    };
    auto before = pet_window::layout_for_scale(1.0);
    // The anchor carries the intended stage centre from step to step. Without it the centre would
    // be taken from the pulled-in frame: after 1.5 that is (1308 + 393, 92 + 729) = (1701, 821),
    // and scale 1 would land at (1439, 335) and not at (1472, 368).
    std::optional<pet_window::PetStageAnchor> anchor;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.scale);
        const auto after = pet_window::layout_for_scale(step.scale);
        auto changed = pet_window::guarded_pet_geometry_change(*window, before, after, work_areas, anchor);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(pet.window()->position, step.window_at);
        EXPECT_EQ(pet.window()->size, step.size);
        const auto stage = pet_window::stage_point_of(step.window_at, after, 1.0);
        const int side = static_cast<int>(std::lround(after.stage_width));
        EXPECT_GE(stage.y - 88, area.y) << "room above the stage on the work area";
        EXPECT_GE(stage.x, area.x);
        EXPECT_LE(stage.x + side, area.x + static_cast<int>(area.width));
        EXPECT_LE(stage.y + side, area.y + static_cast<int>(area.height));
        anchor = changed->anchor;
        before = after;
    }
    // Moved since (a drag, say): the window's own stage centre counts, not the one meant before.
    ASSERT_TRUE(window->set_position({100, 100}));
    // The old anchor is still passed here. The result shows that it is dropped once the window no
    // longer stands where that step left it: the 0.5 layout puts the centre 146 right of and 243
    // below (100, 100).
    auto changed =
        pet_window::guarded_pet_geometry_change(*window, before, pet_window::layout_for_scale(1.0), work_areas, anchor);
    ASSERT_TRUE(changed) << changed.error();
    // The stage centre it stood at, (246, 343), less half the 292 px stage, with the
    // window's left side pulled onto the work area.
    EXPECT_EQ(pet.window()->position, (shell::PhysicalPosition{0, -143}));
    EXPECT_EQ(pet_window::stage_point_of(pet.window()->position, pet_window::layout_for_scale(1.0), 1.0),
              (StagePoint{116, 197}));
}

// Size paths from a scale-1 window standing in each corner of a work area below a
// 27 px panel, each step from the frame the step before left: every frame keeps its
// sides and bottom, and the stage with the room just above it, on the work area; the
// place kept is the stage centre the path started from, and scale 1 gives the
// starting frame back.
struct SizePathCase {
    const char* name;
    shell::PhysicalPosition start;
    // Each path has to end in 1.0, since the test finishes by comparing the window with the
    // starting frame and with the 408 x 632 size of scale 1.
    std::vector<double> path;
};

class PetSizePaths : public ::testing::TestWithParam<SizePathCase> {};

TEST_P(PetSizePaths, KeepTheFrameOnTheWorkAreaAndTheUsersPlace) {
    const auto& c = GetParam();
    testing_support::PetApp pet;
    auto window = pet.app.get_window("pet");
    ASSERT_TRUE(window);
    const pet_window::MonitorRect area{0, 27, 1920, 1053, 1.0};
    const std::vector<pet_window::MonitorRect> work_areas{area};
    ASSERT_TRUE(window->set_position(c.start));
    const auto one = pet_window::layout_for_scale(1.0);
    const double centre_x = c.start.x + one.stage_left + one.stage_width / 2;
    const double centre_y = c.start.y + one.stage_top + one.stage_height / 2;
    auto before = one;
    std::optional<pet_window::PetStageAnchor> anchor;
    for (const double scale : c.path) {
        SCOPED_TRACE(scale);
        const auto after = pet_window::layout_for_scale(scale);
        auto changed = pet_window::guarded_pet_geometry_change(*window, before, after, work_areas, anchor);
        ASSERT_TRUE(changed) << changed.error();
        const auto frame = *pet.window();
        const int right = frame.position.x + static_cast<int>(frame.size.width);
        const int bottom = frame.position.y + static_cast<int>(frame.size.height);
        EXPECT_GE(frame.position.x, area.x);
        EXPECT_LE(right, area.x + static_cast<int>(area.width));
        // There is no matching check for the window's top: at 1.8 the frame is 1138 px high on a
        // 1053 px work area, so it has to reach above it, and only the stage with its 88 px is
        // held below the panel.
        EXPECT_LE(bottom, area.y + static_cast<int>(area.height));
        const auto stage = pet_window::stage_point_of(frame.position, after, 1.0);
        EXPECT_GE(stage.y - 88, area.y) << "the stage and the room just above it stay on the work area";
        // The place kept is the starting stage centre at this size.
        EXPECT_NEAR(changed->kept_stage.x + after.stage_width / 2, centre_x, 1.0);
        // The kept place is separate from the frame. From (1512, 448) the centre is (1774, 934);
        // at 1.5 the stage would end at 1774 + 219 = 1993, so the frame is pulled left, yet
        // kept_stage.x stays at 1774 - 219 = 1555. The tolerance covers rounding, as half the
        // stage at 1.8 is 262.8.
        EXPECT_NEAR(changed->kept_stage.y + after.stage_height / 2, centre_y, 1.0);
        anchor = changed->anchor;
        before = after;
    }
    EXPECT_EQ(pet.window()->position, c.start);
    EXPECT_EQ(pet.window()->size, (shell::PhysicalSize{408, 632}));
}

// The corners of the scale-1 window: left 0 or right 1920 - 408, top 27 or bottom 1080 - 632.
INSTANTIATE_TEST_SUITE_P(CornersAndPaths, PetSizePaths,
                         ::testing::Values(SizePathCase{"top_left_150_180_100", {0, 27}, {1.5, 1.8, 1.0}},
                                           SizePathCase{"top_left_180_100", {0, 27}, {1.8, 1.0}},
                                           SizePathCase{"top_left_180_150_100", {0, 27}, {1.8, 1.5, 1.0}},
                                           SizePathCase{"top_right_150_180_100", {1512, 27}, {1.5, 1.8, 1.0}},
                                           SizePathCase{"top_right_180_100", {1512, 27}, {1.8, 1.0}},
                                           SizePathCase{"top_right_180_150_100", {1512, 27}, {1.8, 1.5, 1.0}},
                                           SizePathCase{"bottom_left_150_180_100", {0, 448}, {1.5, 1.8, 1.0}},
                                           SizePathCase{"bottom_left_180_100", {0, 448}, {1.8, 1.0}},
                                           SizePathCase{"bottom_left_180_150_100", {0, 448}, {1.8, 1.5, 1.0}},
                                           SizePathCase{"bottom_right_150_180_100", {1512, 448}, {1.5, 1.8, 1.0}},
                                           SizePathCase{"bottom_right_180_100", {1512, 448}, {1.8, 1.0}},
                                           SizePathCase{"bottom_right_180_150_100", {1512, 448}, {1.8, 1.5, 1.0}}),
                         [](const ::testing::TestParamInfo<SizePathCase>& path) {
                             return std::string(path.param.name);
                         });

TEST(PetFrames, RefuseSizesBeyondTheSignedRangeBeforeTouchingTheWindow) {
    testing_support::PetApp pet;
    auto window = pet.app.get_window("pet");
    const auto before = pet.window();
    // Both calls ask for the point (0, 0) while the window stands at (1000, 500), so a move made
    // before the refusal would show in the snapshots compared below.
    EXPECT_EQ(pet_window::set_windows_pet_frames(*window, 0, 0, -1, 10).error(), "pet window width exceeds i32");
    EXPECT_EQ(pet_window::set_windows_pet_frames(*window, 0, 0, 10, -1).error(), "pet window height exceeds i32");
    EXPECT_EQ(pet.window()->position, before->position);
    EXPECT_EQ(pet.window()->size, before->size);
}

TEST(PetWindowLayoutInForce, UsesTheTutorialsHeldScaleOnlyWhileTheTutorialHoldsThePet) {
    core::Settings settings;
    settings.pet_scale = 1.5;
    testing_support::PetApp pet(settings);
    EXPECT_DOUBLE_EQ(pet_window::pet_window_layout(pet.app)->stage_width, 438);
    pet_window::pet_window_flags(pet.app).skill_tutorial_open = true;
    EXPECT_DOUBLE_EQ(pet_window::pet_window_layout(pet.app)->stage_width, 438);  // nothing held yet
    **pet.app.try_state<presentations::PetWindowFacing>()->held_tutorial_scale.lock() = 0.5;
    EXPECT_DOUBLE_EQ(pet_window::pet_window_layout(pet.app)->stage_width, 146);
    // The held 0.5 is still stored here; lowering the flag alone brings back the settings' 1.5,
    // that is 292 x 1.5 = 438.
    pet_window::pet_window_flags(pet.app).skill_tutorial_open = false;
    EXPECT_DOUBLE_EQ(pet_window::pet_window_layout(pet.app)->stage_width, 438);
    pet.state().settings.poison();
    EXPECT_EQ(pet_window::pet_window_layout(pet.app).error(), "poisoned lock: another task failed inside");
}

TEST(PetPositionPersist, WritesOnlyNewPointsAndNeverDuringRecovery) {
    testing_support::PetApp pet;
    using Outcome = pet_window::PetPositionPersistOutcome;
    EXPECT_EQ(*pet_window::persist_pet_window_position(pet.app, 10, 20), Outcome::Written);
    const auto file = pet.home.data_dir() / "settings.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto written_at = std::filesystem::last_write_time(file);
    // With the file gone, a second write could not go unnoticed, because it would bring the file
    // back. That is more certain than comparing timestamps, which may be too coarse.
    std::filesystem::remove(file);
    EXPECT_EQ(*pet_window::persist_pet_window_position(pet.app, 10, 20), Outcome::Unchanged);
    EXPECT_FALSE(std::filesystem::exists(file));
    (void)written_at;

    // fetch_add returns the old value, so epoch is the number just issued, and the next line makes
    // it stale. A save carrying an outdated epoch is dropped as Unchanged; the same point with
    // epoch + 1, the current one, is written.
    const auto epoch = pet.pet().move_epoch.fetch_add(1) + 1;
    pet.pet().move_epoch.fetch_add(1);
    EXPECT_EQ(*pet_window::persist_moved_pet_window_position(pet.app, epoch, 30, 40), Outcome::Unchanged);
    EXPECT_EQ(*pet_window::persist_moved_pet_window_position(pet.app, epoch + 1, 30, 40), Outcome::Written);

    (*pet.pet().display_recovery.lock())->recovering = true;
    EXPECT_EQ(*pet_window::persist_pet_window_position(pet.app, 50, 60), Outcome::SkippedDuringRecovery);
    auto settings = pet.state().settings.lock();
    ASSERT_TRUE((*settings)->pet_position);
    EXPECT_EQ((*settings)->pet_position->x, 30);
    EXPECT_EQ((*settings)->pet_position->y, 40);
}

TEST(PetWindowSharedState, StartsIdleEmptyAndAtZero) {
    pet_window::PetWindowState state;
    auto geometry = state.geometry.lock();
    EXPECT_EQ((*geometry)->phase, pet_window::PetGeometryPhase::Idle);
    EXPECT_TRUE((*geometry)->pending.empty());
    EXPECT_FALSE((*geometry)->drag_admission);
    EXPECT_FALSE((*geometry)->drag_endpoint);
    EXPECT_EQ(state.move_epoch.load(), 0u);
    EXPECT_EQ(state.drag_admission_counter.load(), 0u);
    EXPECT_EQ(state.display_change_sequence.load(), 0u);
    EXPECT_EQ(state.latest_requested_display_change.load(), 0u);
    EXPECT_FALSE(state.deferred_update_running.load());
    EXPECT_FALSE((*state.display_recovery.lock())->recovering);
    EXPECT_FALSE((*state.renderer.lock())->target);
    EXPECT_FALSE(**state.move_in_target.lock());
}

TEST(PetGeometryRequestMerge, KeepsTheFirstModeAndOrsTheFlag) {
    using pet_window::PetGeometryMode;
    pet_window::PetGeometryRequest pending{false, PetGeometryMode::ApplyOnly};
    pet_window::merge_geometry_request(pending, {true, PetGeometryMode::ApplyAndPersist});
    // A request already waiting keeps its mode, so an ApplyAndPersist arriving later does not turn
    // it into a saving one; only its flag is added. A waiting request without a mode takes the
    // newcomer's.
    EXPECT_EQ(pending, (pet_window::PetGeometryRequest{true, PetGeometryMode::ApplyOnly}));
    pet_window::PetGeometryRequest none{false, std::nullopt};
    pet_window::merge_geometry_request(none, {false, PetGeometryMode::ApplyAndPersist});
    EXPECT_EQ(none.mode, PetGeometryMode::ApplyAndPersist);
}

}  // namespace
