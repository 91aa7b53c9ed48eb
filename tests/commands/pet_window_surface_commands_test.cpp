/*
 * Runs the pet window's commands on a started harness and compares the replies with fixed values
 * and error texts. One table drives the commands that answer the window "pet" and refuse others.
 * Later tests pin the order of the checks: arguments first, then the calling window, then the
 * command's own conditions. Where a test needs a certain state, it sets it before the call,
 * through the harness's desktop and pointer or through the tutorial slot of the running app.
 */
#include "commands/pet_window_commands.hpp"

#include <gtest/gtest.h>

#include "driver/harness.hpp"
#include "presentations/pet_window_facing.hpp"
#include "support/log_capture.hpp"
#include "support/skill_menu_tracing.hpp"
#include "support/temp_home.hpp"

namespace {

// The home is declared before the harness, so it is in place when the program starts and is
// removed after the program is gone.
struct Program {
    Program() { harness.start(); }
    // Calls without arguments may leave the payload out and then send an empty object, not null.
    driver::InvokeReply call(const std::string& window, const std::string& name, base::Json payload = base::Json::object()) {
        return harness.invoke(window, name, std::move(payload));
    }
    testing_support::TempHome home;
    driver::Harness harness;
};

// Commands only the pet page may call: each answers its fixed value to "pet" and
// its own sentence to every other window, after every argument was read.
struct PetOnlyCase {
    std::string command;
    base::Json args;
    base::Json answer;
    std::string refusal;
};

// The arguments are complete and well formed in every row, so a refusal can come from the window
// alone. Most commands answer null or false here, as no transition, lease or layout was begun
// before the call. The two evidence rows are parsed from text, which fixes the order of their keys
// for the comparison.
std::vector<PetOnlyCase> pet_only_cases() {
    return {
        {"begin_pet_video_handoff_transition", base::Json::object(), nullptr,
         "pet video handoff can only be started by the pet window"},
        {"finish_pet_video_handoff_transition", {{"generation", 0}}, nullptr,
         "pet video handoff can only be finished by the pet window"},
        {"capture_pet_window_surface_bounds", base::Json::object(), nullptr,
         "pet surface capture can only be requested by the pet window"},
        {"get_pet_stage_surface_evidence", base::Json::object(),
         base::parse_json(R"({"captureSucceeded":false,"petWindowOnActiveSpace":true,"stageHasTransparentContent":true,)"
                          R"("stageHasVisiblePixels":true,"stageSampledPixelCount":0,"stageVisiblePixelCount":0,"supported":false})")
             .value(),
         "pet stage evidence can only be read by the pet window"},
        {"get_pet_video_handoff_surface_evidence", {{"generation", 1}},
         base::parse_json(R"({"generationActive":false,"petWindowOnActiveSpace":true,"snapshotOnActiveSpace":true,)"
                          R"("stageHasVisiblePixels":true,"stageVisiblePixelCount":0})")
             .value(),
         "pet video handoff evidence can only be read by the pet window"},
        {"is_pet_snapshot_lease_active", {{"owner", "geometry"}, {"generation", 0}}, false,
         "pet snapshot leases can only be queried by the pet window"},
        {"finish_pet_geometry_transition", {{"traceId", "t-1"}, {"snapshotGeneration", 4}}, nullptr,
         "pet geometry transition can only be finished by the pet window"},
        {"finish_pet_skill_menu_resize_transition", {{"traceId", "t-1"}, {"open", true}, {"snapshotGeneration", 4}},
         nullptr, "pet skill menu transition can only be finished by the pet window"},
        {"prepare_windows_pet_skill_menu_layout", {{"open", true}, {"layoutGeneration", 3}}, false,
         "pet skill menu prelayout can only be changed by the pet window"},
        {"confirm_windows_pet_skill_menu_layout", {{"layoutGeneration", 0}}, false,
         "pet skill menu prelayout can only be confirmed by the pet window"},
        {"cancel_windows_pet_skill_menu_layout", {{"layoutGeneration", 9}}, false,
         "pet skill menu prelayout can only be cancelled by the pet window"},
    };
}

TEST(PetWindowExtraCommands, AnswerThePetWindowAndRefuseEveryOtherWindow) {
    Program program;
    for (const auto& c : pet_only_cases()) {
        auto answered = program.call("pet", c.command, c.args);
        EXPECT_TRUE(answered.ok) << c.command << ": " << answered.value.dump();
        // The dumped texts are compared, so the order of the keys and the written form of the
        // numbers count as well as the values.
        EXPECT_EQ(answered.value.dump(), c.answer.dump()) << c.command;
        // The refusal is a plain string, and it is the same for both other windows.
        for (const char* other : {"main", "ask"}) {
            auto refused = program.call(other, c.command, c.args);
            EXPECT_FALSE(refused.ok) << c.command << " from " << other;
            EXPECT_EQ(refused.value, c.refusal) << c.command << " from " << other;
        }
    }
}

TEST(PetWindowExtraCommands, ReadTheirArgumentsBeforeTheWindowRule) {
    Program program;
    // An owner outside the three values is an argument failure, even from another window.
    auto bad_owner = program.call("main", "is_pet_snapshot_lease_active", {{"owner", "menu"}, {"generation", 1}});
    EXPECT_FALSE(bad_owner.ok);
    // The call comes from "main", which the window rule would refuse. That the text is about the
    // owner shows the arguments were read first.
    EXPECT_NE(bad_owner.value.get<std::string>().find("invalid args `owner`"), std::string::npos) << bad_owner.value;
    // These are the three accepted owners. Generation 0 is an ordinary value for this query and
    // gives false, not an error.
    for (const char* owner : {"skill-menu", "video-handoff", "geometry"}) {
        EXPECT_EQ(program.call("pet", "is_pet_snapshot_lease_active", {{"owner", owner}, {"generation", 0}}).value, false);
    }
    // The payload is left out, so the command gets an empty object and names the key it misses.
    auto missing = program.call("pet", "finish_pet_video_handoff_transition");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("generation"), std::string::npos);
    // 5.0 is a floating point number in JSON even though it is whole, and a generation has to be
    // an integer.
    auto fractional = program.call("pet", "confirm_windows_pet_skill_menu_layout", {{"layoutGeneration", 5.0}});
    EXPECT_FALSE(fractional.ok);

    // Zero is read without complaint as an argument and then refused by the command itself,
    // whereas generation 1 in the table above is answered.
    auto zero = program.call("pet", "get_pet_video_handoff_surface_evidence", {{"generation", 0}});
    EXPECT_EQ(zero.value, "pet video handoff evidence requires an exact generation");
    // The window rule comes before the generation check.
    EXPECT_EQ(program.call("main", "get_pet_video_handoff_surface_evidence", {{"generation", 0}}).value,
              "pet video handoff evidence can only be read by the pet window");
}

// Goes through the accepted trace ids first and looks at the log afterwards, so that the trace
// lines of the many calls in the loop do not mix with the two that are examined.
TEST(PetWindowExtraCommands, TraceIdsAreShortWordsAndTheirTraceLineIsWritten) {
    Program program;
    struct Case {
        std::string trace_id;
        bool valid;
    };
    // The limits show in pairs: 64 letters pass and 65 do not, and the empty id fails. Letters,
    // digits, hyphen and underscore pass, while a dot and the two bytes of an accented letter
    // fail.
    const std::vector<Case> cases = {{"", false},
                                     {std::string(64, 'a'), true},
                                     {std::string(65, 'a'), false},
                                     {"a.b", false},
                                     {"caf\xc3\xa9", false},
                                     {"Az09-_", true}};
    for (const auto& c : cases) {
        for (const char* command : {"finish_pet_geometry_transition", "finish_pet_skill_menu_resize_transition"}) {
            // One payload serves both commands: the geometry command has no use for "open" and
            // does not object to it.
            auto reply = program.call("pet", command, {{"traceId", c.trace_id}, {"open", false}, {"snapshotGeneration", 1}});
            EXPECT_EQ(reply.ok, c.valid) << command << " " << c.trace_id;
            if (!c.valid) {
                // The geometry command gives this same text, skill menu wording included.
                EXPECT_EQ(reply.value, "invalid pet skill menu trace id");
            }
        }
    }

    // Tracing and the capture start here, after the loop, so its calls add nothing to the lines
    // counted below.
    testing_support::SkillMenuTracing tracing;
    testing_support::LogCapture log;
    program.call("pet", "finish_pet_skill_menu_resize_transition",
                 {{"traceId", "menu-7"}, {"open", true}, {"snapshotGeneration", 1}});
    program.call("pet", "finish_pet_geometry_transition", {{"traceId", "menu-8"}, {"snapshotGeneration", 1}});
    const auto lines = log.lines();
    // The test must stop if the count is wrong, because the checks below read the first line.
    ASSERT_EQ(lines.size(), 1u) << "only the menu transition writes a trace line";
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // the prefix. The time that follows varies and is not compared.
    EXPECT_EQ(lines[0].rfind("[skills:menu:trace] timestamp_ms=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" trace_id=menu-7 stage=native-snapshot-released open=true scale_factor=Some("),
              std::string::npos)
        << lines[0];
    // The check ends before the number, since the width depends on the window.
    EXPECT_NE(lines[0].find(" outer_size=Some(PhysicalSize { width: "), std::string::npos) << lines[0];
}

// Finishing answers null whatever state the lesson is in: not yet opened, opened, or in a slot
// that can no longer be locked properly.
TEST(PetWindowExtraCommands, FinishingAVideoHandoffHandsOnlyAnUnopenedLessonOn) {
    Program program;
    auto app = program.harness.app();
    ASSERT_TRUE(app);
    auto facing = app->try_state<presentations::PetTutorialGeometry>();
    ASSERT_TRUE(facing);
    for (bool opened : {false, true}) {
        {
            // The inner block releases the lock before the command is called, leaving the slot
            // free for the command to take.
            auto slot = facing->slot.lock();
            (*slot)->correlation_id = "lesson-1";
            (*slot)->opened = opened;
        }
        EXPECT_EQ(program.call("pet", "finish_pet_video_handoff_transition", {{"generation", 2}}).value, nullptr);
    }
    // This comes last because the poisoned slot would spoil the rounds above, which lock it and
    // write to it.
    facing->slot.poison();
    EXPECT_EQ(program.call("pet", "finish_pet_video_handoff_transition", {{"generation", 2}}).value, nullptr)
        << "a poisoned slot only skips the hand-off";
}

// Values are set on the harness's desktop and pointer and then read back through commands, from
// several windows: these queries are not kept for the pet window.
TEST(PetWindowPointerQueries, FollowTheDesktopsPointer) {
    Program program;
    program.harness.desktop().set_double_click_time_ms(500);
    auto interval = program.call("ask", "get_double_click_interval_ms");
    ASSERT_TRUE(interval.ok);
    // The interval was set as the integer 500 and is answered as a floating point number, which
    // the dumped text shows and a comparison of values would hide.
    EXPECT_EQ(interval.value.dump(), "500.0");
    // An interval of zero counts as not known, so the caller gets an error and not a double-click
    // time of 0.
    program.harness.desktop().set_double_click_time_ms(0);
    EXPECT_EQ(program.call("pet", "get_double_click_interval_ms").value, "System double-click interval is unavailable");

    struct Case {
        const char* what;
        platform::PointerButtons down;
        bool swapped;
        bool pressed;
    };
    // The first flag is the left button and the second the right. Swapping makes the right button
    // the primary one: right held gives false normally and true when swapped, and left held the
    // reverse.
    const std::vector<Case> cases = {{"left held", {true, false, false}, false, true},
                                     {"right held", {false, true, false}, false, false},
                                     {"swapped, right held", {false, true, false}, true, true},
                                     {"swapped, left held", {true, false, false}, true, false}};
    for (const auto& c : cases) {
        program.harness.pointer().set(c.down, c.swapped);
        EXPECT_EQ(program.call("main", "get_global_primary_mouse_pressed").value, c.pressed) << c.what;
    }

    auto diagnostic = program.call("pet", "get_native_playback_policy_diagnostic");
    ASSERT_TRUE(diagnostic.ok);
    const auto& d = diagnostic.value;
    // Values that the program does not know here are still present in the answer, as null or as
    // "unknown", so a page can rely on the keys.
    EXPECT_EQ(d.at("low_power_mode"), nullptr);
    EXPECT_EQ(d.at("thermal_state"), "unknown");
    EXPECT_GT(d.at("observed_at_ms").get<std::uint64_t>(), 0u);
    EXPECT_TRUE(d.at("window_visible").is_boolean());
    EXPECT_TRUE(d.at("window_focused").is_boolean());
    std::vector<std::string> keys;
    // Keys are gathered in the order the object holds them, so the comparison below fails on a
    // moved key as well as on a missing or an added one.
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"observed_at_ms", "low_power_mode", "thermal_state", "window_visible",
                                              "window_focused"}));
}

}  // namespace
