// The pet on a desktop without a compositing manager (a window manager alone): nothing
// blends the window's alpha there, so the window is cut to where the pet shows and
// the desktop shows through the rest of it instead of black. A compositor that
// starts later blends the window itself and gets it whole again.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "compositor.hpp"
#include "keyed_pet_on_screen.hpp"
#include "text_scale_desktop.hpp"
#include "window_manager.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using e2e::Rgb;

// The root window's colour: without a compositor it is the desktop itself.
const Rgb kDesktop{0x33, 0x66, 0xcc};

#ifdef PEMBLY_E2E_HOOKS_BUILT

class PetWithoutCompositor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (!fs::exists("/usr/bin/picom") || !fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/import") ||
            !fs::exists("/usr/bin/openbox")) {
            GTEST_SKIP() << "picom, ffmpeg, ImageMagick or openbox missing (scripts/install-deps.sh installs them)";
        }
        session.run_on_display("xsetroot -solid '#3366cc'");
        window_manager.emplace(session);
        ASSERT_TRUE(window_manager->wait_until_managing(10s));
    }

    // The server's bounding shape of the window: its extents, or nothing when it has none.
    std::optional<std::string> bounding_shape(const std::string& id) const {
        const auto info = session.run_on_display("xwininfo -shape -id " + id);
        static const std::regex extents(R"(Window shape extents:\s+(\S+))");
        std::smatch m;
        if (std::regex_search(info, m, extents)) return m[1].str();
        return std::nullopt;
    }

    e2e::XSession session;
    std::optional<e2e::WindowManager> window_manager;
};

TEST_F(PetWithoutCompositor, TheDesktopShowsAroundThePetAndACompositorGetsTheWholeWindow) {
    ASSERT_TRUE(e2e::settle_keyed_pet(session.home()));
    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    const auto clip = e2e::start_keyed_pet(session, scripts);
    ASSERT_TRUE(clip.failure.empty()) << clip.failure;

    // The page reads the pet's outline from the playing clip a few times a second; the
    // window is cut to it once it has come. Without it the screenshot shows what the user sees.
    EXPECT_TRUE(session.wait_until([&] { return bounding_shape(clip.window_id).has_value(); }, 10s))
        << "the pet window has no bounding shape\n"
        << session.program_log();
    std::this_thread::sleep_for(1s);  // the outline of a playing frame, drawn

    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / "pet-without-compositor.png";
    fs::create_directories(shot.parent_path());
    ASSERT_TRUE(e2e::run_quietly("DISPLAY=" + session.display() + " import -window root '" + shot.string() + "'"));

    // The window's empty top-left and the clip's keyed-out corners show the desktop, not black.
    const Rgb empty = e2e::pixel_at(session, shot, clip.window.x + 20, clip.window.y + 20);
    EXPECT_LE(distance(empty, kDesktop), 8) << "the empty window shows the desktop, not " << empty;
    for (const auto& [x, y] : clip.keyed_corners()) {
        const Rgb seen = e2e::pixel_at(session, shot, x, y);
        EXPECT_LE(distance(seen, kDesktop), 8) << "at (" << x << ", " << y << ") the desktop shows, not " << seen;
    }
    const Rgb centre = e2e::pixel_at(session, shot, clip.centre().first, clip.centre().second);
    EXPECT_LE(distance(centre, Rgb{255, 0, 0}), 40) << "the figure is drawn at the centre, not " << centre;

    // A compositor starting after the program blends the window whole; once it stops,
    // the window is cut again. The page draws the way each wants (see the window's
    // transparent_page_policy), and the pet shows throughout. ImageMagick's import reads
    // the screen as the compositor shows it, where xwd (session.screenshot) sees a window
    // the compositor redirected as black.
    const auto figure_shows = [&](const char* name) {
        const auto at = fs::path(PEMBLY_ARTIFACTS_DIR) / name;
        return session.wait_until(
            [&] {
                return e2e::run_quietly("DISPLAY=" + session.display() + " import -window root '" + at.string() +
                                        "'") &&
                       distance(e2e::pixel_at(session, at, clip.centre().first, clip.centre().second),
                                Rgb{255, 0, 0}) <= 40;
            },
            10s);
    };
    std::optional<e2e::Compositor> compositor(std::in_place, session);
    EXPECT_TRUE(session.wait_until([&] { return !bounding_shape(clip.window_id).has_value(); }, 10s))
        << "the window stayed cut to " << bounding_shape(clip.window_id).value_or("?") << " under a compositor";
    EXPECT_TRUE(figure_shows("pet-after-a-compositor-started.png")) << "the figure is drawn under the compositor";
    compositor.reset();
    EXPECT_TRUE(session.wait_until([&] { return bounding_shape(clip.window_id).has_value(); }, 10s))
        << "the window stayed whole after the compositor stopped";
    EXPECT_TRUE(figure_shows("pet-after-the-compositor-stopped.png"))
        << "the figure is drawn once the window is cut again";
}

#endif

// Without a compositor the window is cut to the figure's outline. The figure holds still
// at rest (a breath step would change the outline when the shape cannot follow it at
// once, showing black round the figure for a moment), so its outline is told once. The
// skill menu takes input over the whole window while it is open; the window still shows
// only the pet and the menu, with the desktop round them, where it once showed a black
// rectangle the size of the window.
TEST(PetMenuWithoutCompositor, AtRestAndWithItsMenuOpenThePetShowsTheDesktopRoundIt) {
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is missing (scripts/install-deps.sh installs it)";
    e2e::TextScaleDesktop desktop(1.0);
    std::string skip;
    ASSERT_TRUE(desktop.start(skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    auto& session = desktop.session;
    const auto window = session.still_rect(desktop.pet->id, 500ms, 10s);
    ASSERT_TRUE(window.has_value());
    // A breath comes every few seconds: over two of them the outline is not told again.
    const auto told = session.log_count("window `pet` invoked `set_pet_hint_input_regions`");
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(session.log_count("window `pet` invoked `set_pet_hint_input_regions`"), told)
        << "the outline changed at rest\n"
        << session.program_log();

    // A click on the pet (the middle of its stage, 292 pixels at 116, 340) opens the menu.
    const int pet_x = window->x + 116 + 146;
    const int pet_y = window->y + 340 + 146;
    ASSERT_TRUE(e2e::run_quietly("DISPLAY=" + session.display() + " xdotool mousemove " + std::to_string(pet_x) +
                                 " " + std::to_string(pet_y) + " click 1"));
    ASSERT_TRUE(session.wait_for_log("window `pet` invoked `set_pet_skill_menu_open`", 10s)) << session.program_log();
    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / "pet-menu-without-compositor.png";
    fs::create_directories(shot.parent_path());
    // The menu shows above the pet once the page has named it.
    const int menu_x = window->x + 116 + 230;
    const int menu_y = window->y + 340 - 60;
    Rgb menu{};
    ASSERT_TRUE(session.wait_until(
        [&] {
            if (!e2e::run_quietly("DISPLAY=" + session.display() + " import -window root '" + shot.string() + "'")) {
                return false;
            }
            menu = e2e::pixel_at(session, shot, menu_x, menu_y);
            return menu.r > 200 && menu.g > 200 && menu.b > 180;
        },
        10s))
        << "the menu does not show: " << menu << " at (" << menu_x << ", " << menu_y << ")\n"
        << session.program_log();
    // The window's empty top-left and the band left of the pet show the desktop.
    for (const auto& [x, y] : {std::pair{window->x + 20, window->y + 20}, std::pair{window->x + 40, window->y + 500}}) {
        const Rgb seen = e2e::pixel_at(session, shot, x, y);
        EXPECT_LE(distance(seen, kDesktop), 8) << "at (" << x << ", " << y << ") the desktop shows, not " << seen;
    }
    const Rgb figure = e2e::pixel_at(session, shot, pet_x, pet_y);
    EXPECT_GT(figure.r, 180) << "the pet shows under its open menu, not " << figure;
}


}  // namespace
