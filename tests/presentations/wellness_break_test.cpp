/*
 * Follows a wellness break through its fullscreen overlay: opening, release, presentation, the
 * acknowledged first frame, and the way back for the pet. The tests send commands tagged with the
 * generation that opening returned, move the harness clock across timeouts, and compare the shared
 * record with what the windows show. A break whose frame was acknowledged leaves in two steps,
 * with the overlay staying up until the pet has returned; an unacknowledged one ends at once. The
 * first tests cover the record's initial form, its counters and the text rules, which need no open
 * break.
 */
#include <gtest/gtest.h>

#include <limits>

#include "presentations/wellness.hpp"
#include "presentation_program.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using base::Json;
using presentation_tests::Program;

TEST(FullscreenOverlayRecord, StartsEmptyWithSixteenKeysInOrderAndNoFence) {
    Program program;
    auto state = program.call("get_screensaver_state");
    // The keys are collected in iteration order and compared as a vector, so a key that moves
    // fails the test just as a missing one does.
    std::vector<std::string> keys;
    for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "description", "eventId", "isShowing", "durationSeconds", "endsAtMs", "mode", "petId",
                        "title", "generation", "videoPaths", "screensaverPresentationStarted",
                        "screensaverPresented", "screensaverPetRetired", "wellnessPresentationReleased",
                        "wellnessPresentationStarted", "wellnessPresented"}));
    EXPECT_EQ(state["mode"], "scheduled");
    EXPECT_EQ(state["eventId"], nullptr);
    EXPECT_EQ(state["title"], "A little pause?");
    EXPECT_EQ(state["description"], "Take three deep breaths.");
    EXPECT_EQ(state["durationSeconds"], 30);
    EXPECT_FALSE(program.overlay_visible());
}

// The counters treat their upper end differently. A generation stays at the maximum, while the
// fence goes from the maximum to 1 and so skips 0. The end time is also held at the maximum, since
// adding a break's length to `kMax - 10` would overflow.
TEST(FullscreenOverlayRecord, GenerationHoldsAtTheTopAndTheFenceWrapsToOne) {
    presentations::FullscreenOverlayState state;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(presentations::next_generation(kMax), kMax);
    EXPECT_EQ(presentations::next_generation(7), 8u);
    state.fence = kMax;
    EXPECT_EQ(presentations::bump_fence(state), 1u);
    EXPECT_EQ(presentations::presentation_end_ms(kMax - 10), kMax);
}

TEST(WellnessText, IsTrimmedCutTo120CharactersAndDefaultedWhenBlank) {
    // U+3000 is the ideographic space; it has to count as blank like the ASCII spaces around it,
    // otherwise the default text would not be used.
    EXPECT_EQ(presentations::normalize_wellness_text("  \u3000 ", "A little pause?"), "A little pause?");
    EXPECT_EQ(presentations::normalize_wellness_text("  Drink water \n", "x"), "Drink water");
    std::string long_text;
    for (int i = 0; i < 130; ++i) long_text += "\u00e9";  // two bytes each: characters count, not bytes
    const auto cut = presentations::normalize_wellness_text(long_text, "x");
    // The 130 characters take 260 bytes, and keeping 120 of them leaves 240. A cut at 120 bytes
    // would keep just 60 characters.
    EXPECT_EQ(cut.size(), 240u);
}

// One refused request. `name` labels the failure message, because several cases differ from each
// other in a single argument.
struct ShowRefusal {
    const char* name;
    Json args;
    const char* error;
};

TEST(ShowWellness, RefusesBadRequestsWithTheirTextAndChangesNothing) {
    Program program;
    // A request with every key present. Each case copies it and spoils one field, so the error can
    // be traced to that field; the blank title and description are not what gets refused.
    const Json good = {{"eventId", "stretch"}, {"petId", "p"}, {"title", ""}, {"description", ""},
                       {"videoPaths", {"/v.mp4"}}};
    const std::vector<ShowRefusal> cases = {
        {"event id compared with its case", [&] { auto a = good; a["eventId"] = "Stretch"; return a; }(),
         "invalid wellness event id: Stretch"},
        {"pet id with a slash", [&] { auto a = good; a["petId"] = "../x"; return a; }(), "Invalid pet id: ../x"},
        {"empty pet id", [&] { auto a = good; a["petId"] = ""; return a; }(), "Invalid pet id: "},
        {"no videos", [&] { auto a = good; a["videoPaths"] = Json::array(); return a; }(),
         "wellness video sequence is empty"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(program.error("show_wellness", c.args), c.error) << c.name;
    }
    // A generation still at 0 shows that no refused request got as far as opening a break.
    EXPECT_EQ(program.record().generation, 0u);
    // Missing keys fail while the arguments are being read, with a different error from the ones
    // in the table.
    EXPECT_NE(program.error("show_wellness", {{"eventId", "stretch"}}).find("invalid args"), std::string::npos);
}

TEST(WellnessBreak, RunsFromOpeningToTheEndTimerAndGivesThePetBackBelowTheOverlay) {
    Program program;
    ASSERT_TRUE(program.pet_visible());
    // The generation names this break. Every later step passes it, and a different number is
    // answered as stale.
    const auto g = program.open_break();
    auto record = program.record();
    EXPECT_EQ(record.mode, "wellness");
    EXPECT_TRUE(record.is_showing);
    // The harness clock starts at 1,700,000,000,000 ms and the break lasts 30 s, so the recorded
    // end is 1,700,000,030,000. The timer that closes the break is a separate and longer one.
    EXPECT_EQ(record.ends_at_ms, 1'700'000'000'000u + 30'000u);
    EXPECT_EQ(program.window("screensaver").size, (shell::PhysicalSize{1920, 1080})) << "the full monitor";
    EXPECT_FALSE(program.overlay_visible()) << "shown only once presented";
    // Opening alone is not enough: until the release command has come, both presenting and
    // acknowledging a frame are turned down without changing anything.
    EXPECT_EQ(program.outcome("present_wellness", g), "presentation_not_released");
    EXPECT_EQ(program.outcome("acknowledge_wellness_visible_frame", g), "presentation_not_released");

    program.call("release_wellness_presentation", {{"generation", g}});
    // The break is released by now, so the wrong generation is the one reason left for this
    // refusal.
    EXPECT_EQ(program.outcome("present_wellness", g + 1), "stale_generation");
    EXPECT_EQ(program.outcome("present_wellness", g), "accepted");
    EXPECT_FALSE(program.pet_visible()) << "the pet retires";
    EXPECT_TRUE(program.overlay_visible());
    EXPECT_TRUE(program.window("screensaver").focused);
    EXPECT_EQ(program.outcome("present_wellness", g), "already_started");
    // Releasing again after the presentation has started must not set the break back, as the
    // accepted acknowledgement on the next step shows.
    program.call("release_wellness_presentation", {{"generation", g}});
    EXPECT_EQ(program.outcome("acknowledge_wellness_visible_frame", g), "accepted");
    EXPECT_EQ(program.outcome("acknowledge_wellness_visible_frame", g), "already_acknowledged");

    // The 15-second timeouts find their steps done; the 90-second end timer ends the break.
    program.advance(89s);
    // The clock has not moved since opening, so 89 s is one second short of the end timer and the
    // break must still be showing.
    EXPECT_TRUE(program.record().is_showing);
    program.advance(1s);
    record = program.record();
    EXPECT_FALSE(record.is_showing);
    // `is_showing` goes false first, while these two marks stay set. Together they describe a
    // break that is over but whose pet has not been given back yet.
    EXPECT_TRUE(record.wellness_presented && record.screensaver_pet_retired) << "leaving";
    EXPECT_TRUE(program.overlay_visible()) << "the overlay stays while the pet comes back";
    EXPECT_EQ(program.outcome("hide_wellness", g), "already_hidden");

    // This step shows the pet again without ending the return: the overlay still covers it until
    // the fallback, or a restore command, clears the marks.
    program.call("prepare_pet_return_after_wellness", {{"generation", g}});
    EXPECT_TRUE(program.pet_visible());
    // A lower index is further down the stack, so the pet is already in place when the overlay
    // above it disappears.
    EXPECT_LT(program.window("pet").stack_index, program.window("screensaver").stack_index)
        << "the returning pet stands directly below the overlay";

    // The fallback, six seconds after the end and one short pause, finishes the return.
    program.advance(6s);
    EXPECT_TRUE(program.overlay_visible());
    program.advance(50ms);
    record = program.record();
    // All the marks of the presentation have to be cleared together; one left behind would make
    // the next break look as if it were already under way.
    EXPECT_FALSE(record.wellness_presented || record.screensaver_pet_retired || record.wellness_presentation_started);
    EXPECT_FALSE(program.overlay_visible());
    EXPECT_TRUE(program.pet_visible());
    EXPECT_EQ(record.mode, "wellness") << "the mode and texts stay after the end";
    EXPECT_EQ(record.title, "Stretch");
}

TEST(WellnessBreak, RestoreCommandWaitsFiftyMillisecondsThenHidesTheOverlay) {
    Program program;
    const auto g = program.seen_break();
    EXPECT_EQ(program.outcome("hide_wellness", g), "accepted");
    EXPECT_TRUE(program.overlay_visible());

    // Declared before the call because the reply callback captures it by reference and fulfils it
    // later, when the clock has been advanced.
    std::promise<driver::InvokeReply> answered;
    // Sent asynchronously since the command answers only after its pause, and that pause ends only
    // when this test moves the clock. A blocking call here would wait for itself.
    program.harness->invoke_async("screensaver", "restore_pet_after_wellness", Json::object(),
                                  [&](driver::InvokeReply reply) { answered.set_value(std::move(reply)); });
    auto reply = answered.get_future();
    program.harness->settle();
    EXPECT_TRUE(program.pet_visible());
    EXPECT_TRUE(program.overlay_visible());
    // A wait of zero seconds just polls, so the timeout status means that no answer has arrived
    // yet, although the pet is already visible.
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout) << "waiting out the pause";
    program.advance(50ms);
    auto answer = reply.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, true);
    EXPECT_FALSE(program.overlay_visible());
    EXPECT_FALSE(program.record().wellness_presented);

    // The fallback finds nothing left to do; a later restore answers false.
    program.advance(6s);
    // The value tells whether this call did the restoring: true for the one that ended the return,
    // false when nothing was left to restore.
    EXPECT_EQ(program.call("restore_pet_after_wellness", {{"generation", g}}), false);
    EXPECT_TRUE(program.pet_visible());
}

TEST(WellnessBreak, PreparationTimeoutClosesAnUnpresentedBreakAfterFifteenSeconds) {
    Program program;
    // Capturing starts before the break opens so that the line written at the timeout is caught.
    testing_support::LogCapture logs;
    const auto g = program.open_break();
    program.call("release_wellness_presentation", {{"generation", g}});
    // Stops 10 ms short of 15 s and then takes the last 10 ms, which pins the timeout to its exact
    // moment. The break was released but never presented, so the Preparation phase is the one that
    // expires.
    program.advance(14'990ms);
    EXPECT_TRUE(program.record().is_showing);
    program.advance(10ms);
    const auto record = program.record();
    EXPECT_FALSE(record.is_showing);
    EXPECT_EQ(record.ends_at_ms, 0u);
    EXPECT_TRUE(program.pet_visible());
    EXPECT_TRUE(logs.contains("[wellness] presentation timed out generation=" + std::to_string(g) +
                              " phase=Preparation"));
    EXPECT_EQ(program.outcome("present_wellness", g), "not_active");
}

// The second timeout counts from the presentation, not from the opening. Presented at 10 s, the
// break outlives the Preparation check at 15 s, is still showing at 20 s, and is closed at 25 s
// because no visible frame was acknowledged within 15 s.
TEST(WellnessBreak, VisibleFrameTimeoutGivesThePetBack) {
    Program program;
    testing_support::LogCapture logs;
    const auto g = program.open_break();
    program.call("release_wellness_presentation", {{"generation", g}});
    program.advance(10s);
    ASSERT_EQ(program.outcome("present_wellness", g), "accepted");
    program.advance(10s);  // the Preparation timeout finds the presentation started
    EXPECT_TRUE(program.record().is_showing);
    program.advance(5s);
    EXPECT_FALSE(program.record().is_showing);
    // No frame was seen, so there is no leaving phase here: the mark is cleared and the overlay
    // hidden as part of the timeout itself.
    EXPECT_FALSE(program.record().screensaver_pet_retired);
    EXPECT_FALSE(program.overlay_visible());
    EXPECT_TRUE(program.pet_visible());
    EXPECT_TRUE(logs.contains("[wellness] presentation timed out generation=" + std::to_string(g) +
                              " phase=VisibleFrame"));
    // A late acknowledgement is ignored with its log line.
    EXPECT_EQ(program.outcome("acknowledge_wellness_visible_frame", g), "not_active");
}

// Hiding before a frame was acknowledged skips the slow return, so the pet is back and the overlay
// gone as soon as the command answers.
TEST(WellnessBreak, UnseenHideEndsAtOnceAndASecondHideFindsNothing) {
    Program program;
    const auto g = program.open_break();
    program.call("release_wellness_presentation", {{"generation", g}});
    ASSERT_EQ(program.outcome("present_wellness", g), "accepted");
    EXPECT_EQ(program.outcome("hide_wellness", g + 1), "stale_generation");
    EXPECT_EQ(program.outcome("hide_wellness", g), "accepted");
    EXPECT_FALSE(program.overlay_visible());
    EXPECT_TRUE(program.pet_visible());
    EXPECT_FALSE(program.record().screensaver_pet_retired);
    EXPECT_EQ(program.outcome("hide_wellness", g), "already_hidden");
    // The record keeps its wellness mode after the break ends, so the screensaver's hide command
    // is refused for the mode even though nothing is showing.
    EXPECT_EQ(program.outcome("hide_screensaver", g), "wrong_mode");
    // No timer brings anything back later.
    program.advance(120s);
    // 120 s is past the 90 s end timer and both 15 s timeouts, so each of them has come due and
    // found nothing to change.
    EXPECT_FALSE(program.overlay_visible());
    EXPECT_TRUE(program.pet_visible());
}

// While a break is showing, another show joins it and does not count up the generation. Once it
// has been hidden, the next show is a new break, one generation higher.
TEST(WellnessBreak, ASecondShowAnswersTheSameGenerationAndAPreviewIsRefused) {
    Program program;
    const auto g = program.open_break();
    EXPECT_EQ(program.open_break(), g);
    EXPECT_EQ(program.error("preview_screensaver"), "wellness fullscreen is already showing");
    program.call("hide_wellness", {{"generation", g}});
    EXPECT_EQ(program.open_break(), g + 1);
}

TEST(WellnessBreak, ANewBreakWhileTheLastOneIsLeavingGivesThePetBackFirst) {
    Program program;
    const auto g = program.seen_break();
    ASSERT_EQ(program.outcome("hide_wellness", g), "accepted");
    ASSERT_FALSE(program.pet_visible()) << "leaving, the pet still retired";

    // Opening while the old break is still leaving has to finish that return first, since the new
    // break takes over the record that says the pet is retired.
    const auto next = program.open_break();
    EXPECT_TRUE(program.pet_visible()) << "the pet is not left hidden by the new opening";
    // The new break ends unseen: nothing else would have brought the pet back.
    EXPECT_EQ(program.outcome("hide_wellness", next), "accepted");
    // Ten seconds also carry the clock past the old break's six-second fallback, which must not
    // disturb the state that the new break left.
    program.advance(10s);
    EXPECT_TRUE(program.pet_visible());
    EXPECT_FALSE(program.overlay_visible());
}

TEST(WellnessBreak, AFailingPetSyncKeepsTheRetiredMarkSoTheHideCanRetry) {
    Program program;
    const auto g = program.open_break();
    program.call("release_wellness_presentation", {{"generation", g}});
    ASSERT_EQ(program.outcome("present_wellness", g), "accepted");
    // The desktop refuses the pet window's next change once.
    program.harness->desktop().fail_window_changes("pet", "pet is busy");
    // The desktop's error text reaches the caller unchanged.
    EXPECT_EQ(program.error("hide_wellness", {{"generation", g}}), "pet is busy");
    // The mark is cleared only after the pet has really been shown. Had it been dropped on
    // failure, the second hide would have nothing to restore and the pet would stay hidden.
    EXPECT_TRUE(program.record().screensaver_pet_retired);
    EXPECT_EQ(program.outcome("hide_wellness", g), "accepted");
    EXPECT_TRUE(program.pet_visible());
}

// A close from the window manager is treated as the end of the break. The window itself must
// survive, because later breaks show the same overlay window again.
TEST(WellnessBreak, AWindowManagerCloseEndsThePresentationAndKeepsTheWindow) {
    Program program;
    const auto g = program.open_break();
    program.call("release_wellness_presentation", {{"generation", g}});
    ASSERT_EQ(program.outcome("present_wellness", g), "accepted");
    program.harness->desktop().user_close("screensaver");
    program.harness->settle();
    EXPECT_TRUE(program.harness->desktop().window_snapshot("screensaver").has_value());
    EXPECT_FALSE(program.overlay_visible());
    EXPECT_TRUE(program.pet_visible());
    EXPECT_FALSE(program.record().is_showing);
}

TEST(WellnessBreak, EveryChangeIsAnnouncedToThePages) {
    Program program;
    // Counted as a difference, since events may have been delivered before the break opens.
    // Opening adds one and the first release adds another, which gives the 2 expected below.
    const auto before = program.deliveries("screensaver://state", "screensaver");
    const auto g = program.open_break();
    program.call("release_wellness_presentation", {{"generation", g}});
    program.call("release_wellness_presentation", {{"generation", g}});  // no change, no announcement
    EXPECT_EQ(program.deliveries("screensaver://state", "screensaver"), before + 2);
    // The newest payload carries the whole record and not just the changed field: the video paths
    // set at opening are there beside the new release mark.
    auto last = Json::parse(program.payloads("screensaver://state", "screensaver").back());
    EXPECT_EQ(last["wellnessPresentationReleased"], true);
    EXPECT_EQ(last["videoPaths"], Json({"/videos/a.mp4", "/videos/b.mp4"}));
}

}  // namespace
