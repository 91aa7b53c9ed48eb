// What the pet window draws beside the pet on a desktop with large text: its skill menu
// and a lesson's bubble show whole on the work area at every text scale, though the pet
// window itself is taller than the screen at a text scale of 2 (632 x 2 = 1264 pixels)
// and its top then stands above the screen.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>
#include <optional>
#include <utility>
#include <string>
#include <thread>

#include "text_scale_desktop.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

#ifdef PEMBLY_E2E_HOOKS_BUILT

// Where the element `selector` of the pet page stands on the screen, from its box in the
// page's pixels and the window's place: {"x", "y", "width", "height"}, or null while it is
// not drawn.
Json element_on_screen(e2e::TextScaleDesktop& desktop, const std::string& name, const std::string& selector) {
    const Json box = desktop.evaluate(name, "pet",
                                      "const shown = document.querySelector(\"" + selector +
                                          "\");\n"
                                          "if (!shown) return null;\n"
                                          "const box = shown.getBoundingClientRect();\n"
                                          "return box.width > 0 ? [box.left, box.top, box.width, box.height] : null;");
    if (!box.contains("ok") || !box["ok"].is_array()) return nullptr;
    const auto window = desktop.session.still_rect(desktop.pet->id, 500ms, 10s);
    if (!window) return nullptr;
    const double t = desktop.scale();
    const auto& b = box["ok"];
    return {{"x", window->x + b[0].get<double>() * t},
            {"y", window->y + b[1].get<double>() * t},
            {"width", b[2].get<double>() * t},
            {"height", b[3].get<double>() * t}};
}

// Whether a box of element_on_screen lies whole on the 1920x1080 work area.
::testing::AssertionResult whole_on_the_screen(const Json& box) {
    if (!box.is_object()) return ::testing::AssertionFailure() << "not drawn";
    const double x = box["x"].get<double>();
    const double y = box["y"].get<double>();
    const double right = x + box["width"].get<double>();
    const double bottom = y + box["height"].get<double>();
    if (x >= -1 && y >= -1 && right <= e2e::kScreenWidth + 1 && bottom <= e2e::kScreenHeight + 1) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "stands at " << box.dump() << ", off the 1920x1080 screen";
}

class PetBubblesTextScale : public ::testing::TestWithParam<double> {};

// Opens the skill menu with a right click on the figure and answers where it stands on
// the screen (null when it did not open), with the pet window's place for the failures.
Json open_skill_menu(e2e::TextScaleDesktop& desktop, e2e::XRect& window) {
    auto& session = desktop.session;
    const auto rested = session.still_rect(desktop.pet->id, 500ms, 10s);
    if (!rested) return nullptr;
    window = *rested;
    std::this_thread::sleep_for(1s);  // the figure drawn and its outline told
    // The figure stands in the middle of the stage (292 square at 116, 340).
    const double t = desktop.scale();
    const int x = window.x + static_cast<int>(std::lround((116 + 146) * t));
    const int y = window.y + static_cast<int>(std::lround((340 + 170) * t));
    session.run_on_display("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3");
    if (!session.wait_for_log("stage=native-state-swapped open=true", 10s)) return nullptr;
    std::this_thread::sleep_for(500ms);  // its pop-up animation played
    return element_on_screen(desktop, "menu", ".pet-skill-menu[data-open='true']");
}

// At the program's own place for the pet, and with the pet saved near the screen's top,
// where the window's top stands above the screen (at a text scale of 2 the menu is 406
// pixels high, more than the room above a stage 300 pixels down).
TEST_P(PetBubblesTextScale, TheSkillMenuShowsWholeOnTheWorkArea) {
    const double t = GetParam();
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
    struct Place {
        const char* name;
        std::optional<std::pair<int, int>> stage;
    };
    for (const Place& place : {Place{"own-place", std::nullopt}, Place{"near-the-top", std::pair{800, 150}}}) {
        SCOPED_TRACE(place.name);
        e2e::TextScaleDesktop desktop(t);
        // The menu's trace lines tell the test when it opened.
        desktop.session.add_environment("PEMBLY_TRACE_SKILL_MENU=1");
        if (place.stage) desktop.save_pet_place(place.stage->first, place.stage->second);
        std::string skip;
        ASSERT_TRUE(desktop.start(skip));
        if (!skip.empty()) GTEST_SKIP() << skip;
        e2e::XRect window;
        const Json menu = open_skill_menu(desktop, window);
        std::cout << place.name << " at text scale " << t << ": pet window " << window << ", menu " << menu.dump()
                  << "\n";
        EXPECT_TRUE(whole_on_the_screen(menu)) << "the pet window " << window << "\n"
                                               << desktop.session.program_log();
        (void)desktop.session.screenshot("root", desktop.screenshot_path(std::string("pet-skill-menu-") + place.name));
    }
}

TEST_P(PetBubblesTextScale, ALessonsBubbleShowsWholeOnTheWorkArea) {
    const double t = GetParam();
    e2e::TextScaleDesktop desktop(t);
    std::string skip;
    // Started as a user starts it: the main window comes up, with the lesson's button.
    ASSERT_TRUE(desktop.start(skip, {}));
    if (!skip.empty()) GTEST_SKIP() << skip;
    auto& session = desktop.session;

    // Skills -> Sit -> Start the lesson, in the main window.
    const auto press = [&](const std::string& name, const std::string& selector) {
        return desktop.evaluate(name, "main",
                                "const control = document.querySelector('" + selector +
                                    "');\nif (!control) return false;\ncontrol.scrollIntoView({ block: 'center' });\ncontrol.click();\nreturn true;",
                                5s) == Json({{"ok", true}});
    };
    ASSERT_TRUE(session.wait_until([&] { return press("details", "[data-skill=\"sit\"] [data-action=\"skill-details\"]"); },
                                   40s))
        << session.program_log();
    ASSERT_TRUE(session.wait_until([&] { return press("lesson", "[data-action=\"start-lesson\"]"); }, 10s))
        << session.program_log();
    ASSERT_TRUE(session.wait_until(
        [&] {
            return desktop.evaluate("open",
                                    "pet",
                                    "return document.querySelector('.pet-skill-lesson')?.getAttribute('data-open') "
                                    "=== 'true';",
                                    5s) == Json({{"ok", true}});
        },
        20s))
        << session.program_log();
    std::this_thread::sleep_for(800ms);  // the pet at the button
    const Json bubble = element_on_screen(desktop, "bubble", ".pet-skill-lesson");
    const Json stage = element_on_screen(desktop, "stage", ".pet-stage");
    const auto window = session.window_rect(desktop.pet->id);
    std::cout << "text scale " << t << ": pet window " << window.value_or(e2e::XRect{}) << ", bubble "
              << bubble.dump() << ", stage " << stage.dump() << "\n";
    EXPECT_TRUE(whole_on_the_screen(bubble)) << "the pet window " << window.value_or(e2e::XRect{});
    EXPECT_TRUE(whole_on_the_screen(stage)) << "the pet window " << window.value_or(e2e::XRect{});
    (void)session.screenshot("root", desktop.screenshot_path("pet-lesson"));
}

// The pet's invitation to a break rises into the band above its stage; with the pet saved
// near the screen's top, that band begins above the screen.
TEST_P(PetBubblesTextScale, AWellnessInvitationShowsWholeOnTheWorkArea) {
    const double t = GetParam();
    e2e::TextScaleDesktop desktop(t);
    desktop.save_pet_place(800, 100);
    desktop.add_settings(R"("petEnabled":true,"wellnessEnabled":true,"wellnessFrequency":"balanced")");
    // The break is named for its activity's clip; the invitation shows whether or not it plays.
    desktop.add_to_pet(R"("generatedVideoPaths":[")" + (desktop.session.home() / "videos" / "stretch.mp4").string() +
                       R"("])");
    std::string skip;
    ASSERT_TRUE(desktop.start(skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    auto& session = desktop.session;
    // The test build's hook makes the break due now instead of after an hour of use.
    const Json asked = desktop.evaluate("due", "pet", R"(
        for (let i = 0; i < 150; i++) {
          if (i % 10 === 0) document.dispatchEvent(new Event('pembly:wellness-due'));
          if (document.querySelector('.pet-wellness-bubble [data-action=wellness-accept]')) return true;
          await new Promise((done) => setTimeout(done, 100));
        }
        return false;)");
    ASSERT_EQ(asked, Json({{"ok", true}})) << session.program_log();
    std::this_thread::sleep_for(500ms);  // its rise played
    const Json bubble = element_on_screen(desktop, "bubble", ".pet-wellness-bubble");
    const auto window = session.window_rect(desktop.pet->id);
    std::cout << "text scale " << t << ": pet window " << window.value_or(e2e::XRect{}) << ", invitation "
              << bubble.dump() << "\n";
    EXPECT_TRUE(whole_on_the_screen(bubble)) << "the pet window " << window.value_or(e2e::XRect{});
    (void)session.screenshot("root", desktop.screenshot_path("pet-wellness-invitation"));
}

INSTANTIATE_TEST_SUITE_P(TextScales, PetBubblesTextScale, ::testing::Values(1.0, 1.5, 2.0),
                         [](const ::testing::TestParamInfo<double>& scale) {
                             return e2e::text_scale_case_name(scale.param);
                         });

#endif

}  // namespace
