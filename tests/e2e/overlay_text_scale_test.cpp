// The break and the screensaver on a desktop with large text: the overlay covers the
// monitor, and the web engine draws its page that much larger, so at a text scale of 2 the
// page has half the room. What it shows (the pet, the words, the clock, the way out) fits
// in that room, nothing cut at an edge.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <thread>

#include "text_scale_desktop.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

#ifdef PEMBLY_E2E_HOOKS_BUILT

// Every drawn element of the overlay's content that reaches past the overlay's margin (its
// padding: beyond it, and a longer text or another language's words are cut at the edge),
// by its class; the viewport; and the boxes of the parts that must show, once the content
// has laid itself out (`ready` names an element that has its words by then).
std::string overlay_fit(const std::string& ready, const std::vector<std::string>& parts) {
    std::string boxes = "{";
    for (const auto& part : parts) {
        boxes += "'" + part + "': box(document.querySelector('." + part + "')),";
    }
    boxes += "}";
    return R"(
const box = (element) => {
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)] : null;
};
for (let i = 0; i < 50 && !document.querySelector('.)" +
           ready + R"(')?.textContent; i++) await new Promise((done) => setTimeout(done, 100));
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
const overlay = document.querySelector('.overlay');
const content = document.querySelector('.overlay > *');
if (!overlay || !content) return null;
const margin = getComputedStyle(overlay);
const [top, right, bottom, left] = [margin.paddingTop, margin.paddingRight, margin.paddingBottom, margin.paddingLeft]
  .map((length) => parseFloat(length) - 0.5);
const cut = [];
for (const element of [content, ...content.querySelectorAll('*')]) {
  const r = element.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  if (r.left < left || r.top < top || r.right > innerWidth - right || r.bottom > innerHeight - bottom) {
    cut.push(element.className || element.tagName);
  }
}
return {viewport: [innerWidth, innerHeight], cut, parts: )" +
           boxes + "};";
}

// Whether the overlay's page answered with nothing cut and every part drawn.
::testing::AssertionResult fits(const Json& answer) {
    if (!answer.contains("ok") || !answer["ok"].is_object()) return ::testing::AssertionFailure() << answer;
    const auto& page = answer["ok"];
    if (!page["cut"].empty()) return ::testing::AssertionFailure() << "cut at an edge: " << page.dump();
    for (const auto& [part, box] : page["parts"].items()) {
        if (box.is_null()) return ::testing::AssertionFailure() << part << " is not drawn: " << page.dump();
    }
    return ::testing::AssertionSuccess();
}

// The overlay once it shows: nothing of it cut and every part drawn; its screenshot named
// for `what`.
void expect_whole_overlay(e2e::TextScaleDesktop& desktop, const std::string& what, const std::string& ready,
                          const std::vector<std::string>& parts) {
    auto& session = desktop.session;
    const auto overlay = session.wait_for_viewable("screensaver", 20s);
    ASSERT_TRUE(overlay.has_value()) << session.program_log();
    const Json page = desktop.evaluate("fit", "screensaver", overlay_fit(ready, parts));
    std::cout << what << " at text scale " << desktop.scale() << ": " << page.dump() << "\n";
    EXPECT_TRUE(fits(page));
    (void)session.screenshot("root", desktop.screenshot_path(what));
}

class OverlayTextScale : public ::testing::TestWithParam<double> {};

TEST_P(OverlayTextScale, ABreakShowsThePetItsWordsAndItsEndWhole) {
    e2e::TextScaleDesktop desktop(GetParam());
    std::string skip;
    ASSERT_TRUE(desktop.start(skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    auto& session = desktop.session;
    // A break without its clip: the stand-in figure breathes in the pet's place. Its words
    // take two lines, as a longer activity's or another language's do.
    ASSERT_EQ(desktop.evaluate("show", "main",
                               "return await window.__native.invoke('show_wellness', {eventId: 'stretch', petId: 'p1', "
                               "title: 'Stretch', description: 'Stand up, roll your shoulders back and stretch your arms high above "
                               "your head with me, then let them fall slowly.', "
                               "videoPaths: ['/nowhere/a.mp4']});",
                               40s),
              Json({{"ok", 1}}))
        << session.program_log();
    ASSERT_EQ(desktop.evaluate("release", "main",
                               "return await window.__native.invoke('release_wellness_presentation', {generation: 1});"),
              Json({{"ok", nullptr}}));
    (void)desktop.evaluate("present", "main", "return await window.__native.invoke('present_wellness', {generation: 1});");
    expect_whole_overlay(desktop, "wellness-break", "overlay-title",
                         {"overlay-stage", "overlay-title", "overlay-description", "overlay-end"});
}

TEST_P(OverlayTextScale, TheScreensaverShowsThePetAndTheClockWhole) {
    e2e::TextScaleDesktop desktop(GetParam());
    std::string skip;
    ASSERT_TRUE(desktop.start(skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    auto& session = desktop.session;
    ASSERT_EQ(desktop.evaluate("preview", "main", "return await window.__native.invoke('preview_screensaver', {});", 40s),
              Json({{"ok", nullptr}}))
        << session.program_log();
    expect_whole_overlay(desktop, "screensaver", "overlay-clock",
                         {"overlay-stage", "overlay-clock", "overlay-date", "overlay-hint"});
}

INSTANTIATE_TEST_SUITE_P(TextScales, OverlayTextScale, ::testing::Values(1.0, 1.5, 2.0),
                         [](const ::testing::TestParamInfo<double>& scale) {
                             return e2e::text_scale_case_name(scale.param);
                         });

#endif

}  // namespace
