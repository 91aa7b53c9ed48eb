/*
 * Checks the timed-away Skill, which hides the pet window for a number of seconds and brings it
 * back at a deadline. The parameterised suite covers the request id parser; the other tests send
 * begin, cancel and restore commands as a given window and move the harness clock to reach the
 * deadlines. The request id ties the steps together: it marks who owns the hidden pet, and the
 * deadline acts only while that owner is still recorded.
 */
#include "presentations/timed_away.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "core/clock_text.hpp"
#include "presentation_program.hpp"

namespace {

using namespace std::chrono_literals;
using base::Json;
using presentation_tests::Program;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One parser input and its result. `name` becomes the suffix of the generated test name, so it has
// to be unique and made of letters, digits and underscores.
struct IdCase {
    const char* name;
    const char* text;
    const char* stored;  // nullptr: refused
};

class RequestIds : public testing::TestWithParam<IdCase> {};

TEST_P(RequestIds, AreTrimmedAndKeptInTheirOwnForm) {
    // The result holds either the id text or an error text, so the refused branch asserts failure
    // before it reads `error()`, and the other asserts success before it dereferences.
    auto parsed = presentations::parse_skill_request_id(GetParam().text);
    if (GetParam().stored == nullptr) {
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), "skill execution request id must be a UUID");
    } else {
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, GetParam().stored);
    }
}

// Accepted forms come back as written, without being turned into one canonical spelling: upper
// case, braces and the urn prefix all survive, and just the surrounding blanks go. Later
// comparisons of ids are therefore comparisons of text.
INSTANTIATE_TEST_SUITE_P(
    Forms, RequestIds,
    testing::Values(IdCase{"hyphenated", "0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                    IdCase{"upper_case", "0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                    IdCase{"simple", "0f8fad5bd9cb469fa16570867728950e", "0f8fad5bd9cb469fa16570867728950e"},
                    IdCase{"braced", "{0f8fad5b-d9cb-469f-a165-70867728950e}", "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
                    IdCase{"urn", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                           "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"},
                    IdCase{"surrounding_blanks", " \t0f8fad5b-d9cb-469f-a165-70867728950e\n",
                           "0f8fad5b-d9cb-469f-a165-70867728950e"},
                    IdCase{"too_short", "0f8fad5b-d9cb-469f-a165-70867728950", nullptr},
                    IdCase{"dash_misplaced", "0f8fad5bd-9cb-469f-a165-70867728950e", nullptr},
                    IdCase{"not_hex", "0f8fad5b-d9cb-469f-a165-70867728950g", nullptr},
                    IdCase{"half_braced", "{0f8fad5b-d9cb-469f-a165-70867728950e", nullptr},
                    IdCase{"empty", "", nullptr}),
    [](const testing::TestParamInfo<IdCase>& param_info) { return std::string(param_info.param.name); });

// Builds the arguments of the begin command. The duration is unsigned 64-bit, so zero and values
// above the limit can be passed through to the command's own range check.
Json away(const char* id, std::uint64_t seconds) { return {{"requestId", id}, {"awayDurationSec", seconds}}; }

TEST(TimedAwaySkill, HidesThePetAndBringsItBackWithAnEventAtTheDeadline) {
    Program program;
    EXPECT_EQ(program.call("begin_pet_skill_away", away(kId, 60), "pet"), nullptr);
    EXPECT_FALSE(program.pet_visible());
    program.advance(30s);
    // The repeat comes at 30 s and asks for 5 s. Had it started a timer, the pet would be back at
    // 35 s, yet it is still hidden at 59.99 s and returns at 60 s, as first asked.
    EXPECT_EQ(program.call("begin_pet_skill_away", away(kId, 5), "pet"), nullptr) << "the same request again";
    program.advance(29'990ms);
    EXPECT_FALSE(program.pet_visible()) << "the second call started no deadline of its own";
    EXPECT_EQ(program.deliveries("skills://timed-away-return-due"), 0);
    program.advance(10ms);
    EXPECT_TRUE(program.pet_visible());
    ASSERT_EQ(program.payloads("skills://timed-away-return-due").size(), 1u);
    EXPECT_EQ(Json::parse(program.payloads("skills://timed-away-return-due")[0]),
              Json({{"requestId", kId}, {"restored", true}}));
    // The deadline also empties the owner slot, which leaves the pet free for another request.
    EXPECT_FALSE(presentations::timed_away_slot(*program.harness->app()).owner_request_id.lock().value()->has_value());
}

// While the pet is out exploring, the main window and the tray say so and when it
// comes back; once it is back (the deadline, a restore, a lesson borrowing it) they stop.
TEST(TimedAwaySkill, TheMainWindowAndTheTrayKnowThePetIsOutAndWhenItComesBack) {
    Program program;
    // Reads the tray entry's present text after pending work has settled. A missing tray or entry
    // gives a marker text in place of a crash, so a failed comparison shows which of them was
    // absent.
    const auto toggle_text = [&] {
        program.harness->settle();
        auto tray = program.harness->desktop().tray_snapshot();
        if (!tray) return std::string("<no tray>");
        for (const auto& item : tray->menu) {
            if (item.id == "toggle_pet") return item.text;
        }
        return std::string("<no toggle item>");
    };
    // Collects the away announcements delivered to the main window, oldest first, so `back()` is
    // the latest one and `size()` counts them all since the program started.
    const auto announced = [&] {
        std::vector<Json> out;
        for (const auto& text : program.payloads(std::string(presentations::kPetAwayEvent), "main")) {
            out.push_back(Json::parse(text));
        }
        return out;
    };
    const auto shown_before = toggle_text();
    // Read before the command is sent. The exact match on milliseconds below relies on the harness
    // clock standing still between this reading and the command's own.
    const auto back_at = program.harness->clock().wall_now() + 60s;
    program.call("begin_pet_skill_away", away(kId, 60), "pet");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(back_at.time_since_epoch()).count();
    ASSERT_EQ(announced(), (std::vector<Json>{Json{{"returnsAt", ms}}}));
    // The event carries epoch milliseconds while the tray shows a time of day, so the same instant
    // is converted to local hours and minutes to get the text expected in the tray.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(back_at);
    std::tm local{};
    ASSERT_NE(::localtime_r(&seconds, &local), nullptr);
    // The program's language here is English: its time of day reads "3:07 PM".
    const std::string clock = core::clock_text("en", local.tm_hour, local.tm_min);
    EXPECT_NE(toggle_text().find(clock), std::string::npos) << toggle_text() << " without " << clock;
    EXPECT_NE(toggle_text(), shown_before);

    program.advance(60s);
    EXPECT_EQ(announced().back(), Json({{"returnsAt", nullptr}}));
    EXPECT_EQ(toggle_text(), shown_before);

    program.call("begin_pet_skill_away", away("00000000-0000-0000-0000-000000000002", 30), "pet");
    program.call("restore_pet_after_skill_away", {{"requestId", "00000000-0000-0000-0000-000000000002"}}, "pet");
    // Each outing announces twice, first the return time and then null. The deadline ended the
    // first outing and the restore command the second, which makes 2 + 2 = 4.
    EXPECT_EQ(announced().size(), 4u);
    EXPECT_EQ(announced().back(), Json({{"returnsAt", nullptr}}));
    EXPECT_EQ(toggle_text(), shown_before);
}

TEST(TimedAwaySkill, RefusalsComeInOrderAndChangeNothing) {
    Program program;
    EXPECT_EQ(program.error("begin_pet_skill_away", away(kId, 5), "main"), "timed-away Skills can only hide the pet window");
    EXPECT_EQ(program.error("cancel_pet_skill_away", {{"requestId", kId}}, "main"),
              "timed-away Skills can only release the pet window");
    EXPECT_EQ(program.error("restore_pet_after_skill_away", {{"requestId", kId}}, "main"),
              "timed-away Skills can only restore the pet window");
    // Both arguments are bad here, an id that is no UUID and a duration of 0. The id's error comes
    // back, so the id is checked before the duration.
    EXPECT_EQ(program.error("begin_pet_skill_away", away("nope", 0), "pet"), "skill execution request id must be a UUID");
    // The two values just outside the range of 1 to 86400; the upper limit itself is accepted
    // below.
    for (std::uint64_t bad : {0ULL, 86'401ULL}) {
        EXPECT_EQ(program.error("begin_pet_skill_away", away(kId, bad), "pet"),
                  "timed-away duration must be between 1 and 86400 seconds");
    }
    EXPECT_TRUE(program.pet_visible());
    EXPECT_EQ(program.call("begin_pet_skill_away", away(kId, 86'400), "pet"), nullptr);
    // One request owns the pet at a time. A different id is refused while the first is active,
    // whereas the same id again is accepted, as the first test shows.
    EXPECT_EQ(program.error("begin_pet_skill_away", away("00000000-0000-0000-0000-000000000001", 1), "pet"),
              "another timed-away Skill owns the pet window");
    EXPECT_EQ(program.error("cancel_pet_skill_away", {{"requestId", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}, "pet"),
              "timed-away Skill request does not own the pet window")
        << "ids compare exactly, case included";
}

// Cancelling gives up ownership without showing the pet. The deadline then finds no owner and
// sends no event, so the pet needs a separate restore, which works even though nothing is owned
// any more.
TEST(TimedAwaySkill, CancelLeavesThePetAndTheDeadlineThenSendsNothing) {
    Program program;
    program.call("begin_pet_skill_away", away(kId, 10), "pet");
    EXPECT_EQ(program.call("cancel_pet_skill_away", {{"requestId", kId}}, "pet"), nullptr);
    EXPECT_FALSE(program.pet_visible()) << "a cancel does not touch the window";
    EXPECT_EQ(program.call("cancel_pet_skill_away", {{"requestId", kId}}, "pet"), nullptr) << "nothing owned: fine";
    program.advance(10s);
    EXPECT_EQ(program.deliveries("skills://timed-away-return-due"), 0);
    EXPECT_EQ(program.call("restore_pet_after_skill_away", {{"requestId", kId}}, "pet"), nullptr);
    EXPECT_TRUE(program.pet_visible());
}

// A restore does not withdraw the timer already running. Begun at 0 s for 10 s, restored, then
// begun again at 5 s for 100 s, the request is ended at 10 s by the first timer, because the id it
// looks for owns the pet again. The second timer would have been due at 105 s.
TEST(TimedAwaySkill, TheFirstDeadlineAlsoEndsARebegunRequest) {
    Program program;
    program.call("begin_pet_skill_away", away(kId, 10), "pet");
    program.call("restore_pet_after_skill_away", {{"requestId", kId}}, "pet");
    EXPECT_TRUE(program.pet_visible());
    program.advance(5s);
    program.call("begin_pet_skill_away", away(kId, 100), "pet");
    program.advance(5s);
    EXPECT_TRUE(program.pet_visible());
    EXPECT_EQ(program.deliveries("skills://timed-away-return-due"), 1);
}

// Two features can keep the pet hidden at the same time. Ending the break lifts just its own hold,
// so the pet has to stay hidden while the Skill's 100 seconds run.
TEST(TimedAwaySkill, AwayPetStaysHiddenThroughABreakThatEnds) {
    Program program;
    program.call("begin_pet_skill_away", away(kId, 100), "pet");
    const auto g = program.open_break();
    EXPECT_EQ(program.outcome("hide_wellness", g), "accepted");
    EXPECT_FALSE(program.pet_visible()) << "the Skill still holds the pet";
}

}  // namespace
