/*
 * Follows a screensaver preview through its generations: opened hidden, presented over the work
 * area, then ended by a command or its 30-second timer. Commands carry the generation they mean,
 * and the answers tell apart a stale generation, a wrong mode and a step already done. The pet is
 * the second thread: presenting hides a visible pet and marks it retired, and the end of the
 * showing brings back just such a pet. The last test covers a poisoned record. Time moves only
 * through `advance`, so timer checks are exact.
 */
#include <gtest/gtest.h>

#include "assistant/tutorial_runtime.hpp"
#include "presentation_program.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using base::Json;
using presentation_tests::Program;

// The command answers null, so the generation has to be read from the record right after it,
// before another preview or break raises it.
std::uint64_t open_preview(Program& program) {
    EXPECT_EQ(program.call("preview_screensaver"), nullptr);
    return program.record().generation;
}

TEST(Screensaver, PreviewIsPresentedOverTheWorkAreaAndEndsAfterThirtySeconds) {
    Program program;
    // The work area starts 40 pixels down and is 1440 - 40 = 1400 high. Those differ from the
    // monitor's own bounds, so the position and size below show which of the two rectangles is
    // used.
    program.harness->desktop().set_monitors({shell::Monitor{"A", {{0, 0}, {2560, 1440}}, {{0, 40}, {2560, 1400}}, 1.0}});
    const auto g = open_preview(program);
    auto record = program.record();
    EXPECT_EQ(record.mode, "preview");
    EXPECT_EQ(record.event_id, std::nullopt);
    EXPECT_TRUE(record.video_paths.empty());
    EXPECT_FALSE(program.overlay_visible());
    auto overlay = program.window("screensaver");
    EXPECT_EQ(overlay.position, (shell::PhysicalPosition{0, 40}));
    EXPECT_EQ(overlay.size, (shell::PhysicalSize{2560, 1400}));

    EXPECT_EQ(program.outcome("present_screensaver", g), "accepted");
    EXPECT_TRUE(program.overlay_visible());
    EXPECT_TRUE(program.window("screensaver").focused);
    EXPECT_FALSE(program.pet_visible());
    EXPECT_TRUE(program.record().screensaver_pet_retired);
    // The generation is current in both calls, so neither answer can be about staleness: the first
    // reports a repeated step, the second a command for the other mode.
    EXPECT_EQ(program.outcome("present_screensaver", g), "already_started");
    EXPECT_EQ(program.outcome("hide_wellness", g), "wrong_mode");

    // 29,990 ms leaves the overlay up and 10 ms more makes exactly 30,000, which pins the end to
    // the limit itself.
    program.advance(29'990ms);
    EXPECT_TRUE(program.overlay_visible());
    program.advance(10ms);
    record = program.record();
    // One expectation for three flags: a single one left true fails it.
    EXPECT_FALSE(record.is_showing || record.screensaver_presented || record.screensaver_pet_retired);
    EXPECT_FALSE(program.overlay_visible());
    EXPECT_TRUE(program.pet_visible());
    EXPECT_EQ(program.outcome("hide_screensaver", g), "already_hidden");
}

TEST(Screensaver, ASecondPreviewTakesOverAndKeepsTheRetiredPetForItsOwnEnd) {
    Program program;
    const auto first = open_preview(program);
    ASSERT_EQ(program.outcome("present_screensaver", first), "accepted");
    program.advance(20s);
    const auto second = open_preview(program);
    EXPECT_EQ(second, first + 1);
    // The first preview hid the pet, so the second finds it already hidden. The mark has to carry
    // over, or nothing would bring the pet back when the second preview ends.
    EXPECT_TRUE(program.record().screensaver_pet_retired);
    EXPECT_FALSE(program.overlay_visible()) << "the new preview starts hidden";
    EXPECT_EQ(program.outcome("present_screensaver", first), "stale_generation");

    // 20 s + 10 s reaches the first preview's limit while the second is just 10 s old.
    program.advance(10s);  // the first preview's timer finds another generation
    EXPECT_TRUE(program.record().is_showing);
    EXPECT_FALSE(program.pet_visible());
    EXPECT_EQ(program.outcome("hide_screensaver", second), "accepted");
    EXPECT_TRUE(program.pet_visible()) << "the pet hidden for the first preview comes back";
}

TEST(Screensaver, AHiddenPetIsNotRetiredAndNotBroughtBack) {
    Program program;
    auto pet = program.harness->app()->get_window("pet");
    // The pet is hidden directly on its window, not by a preview, so ending the preview must leave
    // it hidden.
    program.on_main([&](shell::App&) { ASSERT_TRUE(pet->hide()); });
    const auto g = open_preview(program);
    EXPECT_EQ(program.outcome("present_screensaver", g), "accepted");
    EXPECT_FALSE(program.record().screensaver_pet_retired);
    EXPECT_EQ(program.outcome("hide_screensaver", g), "accepted");
    EXPECT_FALSE(program.pet_visible());
}

TEST(Screensaver, PreviewInterruptsTheAssistantTutorialEvenWhenRefused) {
    Program program;
    auto tutorial = assistant::tutorial_runtime(*program.harness->app());
    **tutorial->slot.lock() = assistant::ActiveTutorialRun{};
    ASSERT_TRUE(assistant::is_assistant_tutorial_active(*program.harness->app()));
    const auto g = program.open_break();
    // The break keeps the screen and the preview is refused, yet the tutorial is over afterwards:
    // the interruption does not depend on the preview being accepted.
    EXPECT_EQ(program.error("preview_screensaver"), "wellness fullscreen is already showing");
    EXPECT_FALSE(assistant::is_assistant_tutorial_active(*program.harness->app()));
    EXPECT_EQ(program.outcome("present_screensaver", g), "wrong_mode");
    EXPECT_EQ(program.outcome("hide_screensaver", g), "wrong_mode");
}

TEST(Screensaver, ABreakAfterAPreviewMakesThePreviewStale) {
    Program program;
    const auto g = open_preview(program);
    // A break is refused while the preview shows and uses up no generation, which is why the break
    // opened later gets exactly g + 1.
    EXPECT_NE(program.error("show_wellness", {{"eventId", "stretch"}, {"petId", "p"}, {"title", ""},
                                              {"description", ""}, {"videoPaths", {"/v.mp4"}}}),
              "");
    EXPECT_EQ(program.outcome("hide_screensaver", g), "accepted");
    const auto next = program.open_break();
    EXPECT_EQ(next, g + 1);
    // The mode is wrong here too, since a break is open, but the answer is about the generation.
    // That comparison therefore comes before the one of modes.
    EXPECT_EQ(program.outcome("present_screensaver", g), "stale_generation");
    EXPECT_EQ(program.outcome("hide_screensaver", g), "stale_generation");
    // The preview's 30-second timer must not end the break.
    program.advance(30s);
    EXPECT_EQ(program.record().generation, next);
}

TEST(Screensaver, PoisonedRecordAnswersItsTextsAndAnnouncesTheInitialRecord) {
    Program program;
    auto overlay = program.harness->app()->try_state<presentations::FullscreenOverlay>();
    ASSERT_TRUE(overlay);
    open_preview(program);
    overlay->state.poison();
    // The two commands word the same poisoned lock differently, so both texts are pinned.
    EXPECT_EQ(program.error("get_screensaver_state"), "screensaver lock poisoned");
    EXPECT_EQ(program.error("present_screensaver", {{"generation", 1}}), "poisoned lock: another task failed inside");
    program.on_main([](shell::App& app) { presentations::emit_screensaver_state(app); });
    // A preview was open when the lock was poisoned, but the announcement carries the initial
    // values, "scheduled" and not showing, instead of the record's own.
    auto last = Json::parse(program.payloads("screensaver://state", "screensaver").back());
    EXPECT_EQ(last["mode"], "scheduled");
    EXPECT_EQ(last["isShowing"], false);
}

}  // namespace
