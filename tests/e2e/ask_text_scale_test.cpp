// The Ask window beside the pet on a desktop with large text: the web engine draws its
// page that much larger, so the window grows with it and the bar or the panel shows
// whole, beside the pet's stage and on the work area, at every text scale.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>

#include "text_scale_desktop.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

#ifdef PEMBLY_E2E_HOOKS_BUILT

// The pet's stage in its window at pet scale 1, in the page's pixels.
constexpr double kStageLeft = 116;
constexpr double kStageTop = 340;
constexpr double kStage = 292;

// What the Ask page's own pixels hold: its viewport, how far what its frame draws overflows
// the frame (the composer pushed out), and how much of the conversation's lines its
// scroller hides (the bar's notice cut to its last words).
constexpr const char* kAskFit = R"(
const shell = document.querySelector('.ask-shell');
const conversation = document.querySelector('.ask-conversation');
if (!shell || !conversation) return null;
return {inner: [innerWidth, innerHeight],
        overflow: [shell.scrollWidth - shell.clientWidth, shell.scrollHeight - shell.clientHeight],
        hidden: conversation.scrollHeight - conversation.clientHeight};
)";

struct AskCase {
    const char* mode;  // "bar" or "panel"
    double scale;
};

void PrintTo(const AskCase& c, std::ostream* out) { *out << c.mode << " at " << c.scale; }

class AskTextScale : public ::testing::TestWithParam<AskCase> {};

TEST_P(AskTextScale, TheAskWindowShowsWholeBesideThePetOnTheWorkArea) {
    const auto [mode, t] = GetParam();
    e2e::TextScaleDesktop desktop(t);
    std::string skip;
    ASSERT_TRUE(desktop.start(skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    auto& session = desktop.session;
    const auto pet = session.still_rect(desktop.pet->id, 500ms, 10s);
    ASSERT_TRUE(pet.has_value());

    // The Ask page loads when it is first wanted; the script loads it.
    ASSERT_EQ(desktop.evaluate("ask-page", "ask", "return true;", 40s), Json({{"ok", true}})) << session.program_log();
    const bool panel = std::string(mode) == "panel";
    ASSERT_EQ(desktop.evaluate("mode", "ask",
                               "return await window.__native.invoke('set_ask_conversation_present', {present: " +
                                   std::string(panel ? "true" : "false") + "});"),
              Json({{"ok", mode}}));
    ASSERT_EQ(desktop.evaluate("available", "main",
                               "return await window.__native.invoke('set_ask_shortcut_available', {available: true});",
                               40s),
              Json({{"ok", true}}))
        << session.program_log();
    ASSERT_EQ(desktop.evaluate("present", "main", "return await window.__native.invoke('present_ask_window');"),
              Json({{"ok", 1}}))
        << session.program_log();
    const auto shown = session.wait_for_viewable("ask", 10s);
    ASSERT_TRUE(shown.has_value()) << session.program_log();
    const auto ask = session.still_rect(shown->id, 500ms, 10s);
    ASSERT_TRUE(ask.has_value());

    // On the work area, its bottom-right corner on the stage's as far as the work area lets it.
    EXPECT_TRUE(e2e::TextScaleDesktop::on_the_screen(*ask)) << *ask;
    const int stage_right = pet->x + static_cast<int>(std::lround((kStageLeft + kStage) * t));
    const int stage_bottom = pet->y + static_cast<int>(std::lround((kStageTop + kStage) * t));
    EXPECT_NEAR(ask->x + ask->width, std::clamp(stage_right, ask->width, e2e::kScreenWidth), 2)
        << "ask " << *ask << ", pet " << *pet;
    EXPECT_NEAR(ask->y + ask->height, std::clamp(stage_bottom, ask->height, e2e::kScreenHeight), 2)
        << "ask " << *ask << ", pet " << *pet;

    // The page has the room its frame is laid out for: at least the window's least width,
    // and what the frame draws stays inside it.
    std::this_thread::sleep_for(500ms);  // the page laid out at the window's size
    const Json fit = desktop.evaluate("fit", "ask", kAskFit);
    ASSERT_TRUE(fit.contains("ok") && fit["ok"].is_object()) << fit;
    const auto& page = fit["ok"];
    std::cout << mode << " at text scale " << t << ": window " << *ask << ", page " << page.dump() << "\n";
    EXPECT_GE(page["inner"][0].get<double>(), 390 - 1) << page;
    EXPECT_NEAR(page["inner"][0].get<double>() * t, ask->width, 2) << page;
    // A scale of 1.25 or 1.5 lays the page out in fractions of a pixel, which the scroll
    // sizes round: a pixel is rounding, more is cut.
    EXPECT_LE(page["overflow"][0].get<double>(), 1) << page;
    EXPECT_LE(page["overflow"][1].get<double>(), 1) << page;
    EXPECT_LE(page["hidden"].get<double>(), 1) << page;
    (void)session.screenshot("root", desktop.screenshot_path(std::string("ask-") + mode));
}

INSTANTIATE_TEST_SUITE_P(TextScales, AskTextScale,
                         ::testing::Values(AskCase{"bar", 1.0}, AskCase{"bar", 1.25}, AskCase{"bar", 1.5},
                                           AskCase{"bar", 2.0}, AskCase{"panel", 1.0}, AskCase{"panel", 1.5},
                                           AskCase{"panel", 2.0}),
                         [](const ::testing::TestParamInfo<AskCase>& one) {
                             return std::string(one.param.mode == std::string("bar") ? "Bar" : "Panel") +
                                    e2e::text_scale_case_name(one.param.scale);
                         });

#endif

}  // namespace
