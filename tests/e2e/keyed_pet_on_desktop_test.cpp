// The keyed video of the active pet on a composited desktop: what the user sees on
// the screen is the desktop where the clip was keyed out and the figure where it
// was not.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "compositor.hpp"
#include "keyed_pet_on_screen.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef PEMBLY_E2E_HOOKS_BUILT

using e2e::Rgb;

class KeyedPetOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (!fs::exists("/usr/bin/picom") || !fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/import")) {
            GTEST_SKIP() << "picom, ffmpeg or ImageMagick missing (scripts/install-deps.sh installs them)";
        }
        compositor.emplace(session);
    }

    e2e::XSession session;
    std::optional<e2e::Compositor> compositor;
};

TEST_F(KeyedPetOnTheDesktop, TheDesktopShowsAtTheKeyedCornersAndTheFigureAtTheCentre) {
    // A red square on green, keyed the way the cache keys clips.
    ASSERT_TRUE(e2e::settle_keyed_pet(session.home()));
    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    // Where the clip's picture lies on the screen, once a frame is decoded.
    const auto clip = e2e::start_keyed_pet(session, scripts);
    ASSERT_TRUE(clip.failure.empty()) << clip.failure;

    std::this_thread::sleep_for(1500ms);  // a few composited frames
    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / "keyed-pet-on-desktop.png";
    fs::create_directories(shot.parent_path());
    ASSERT_TRUE(e2e::run_quietly("DISPLAY=" + session.display() + " import -window root '" + shot.string() + "'"));

    // picom paints the desktop itself (a plain grey where no wallpaper pixmap is set;
    // xsetroot's colour does not reach it), so the desktop is read beside the window.
    const Rgb desktop = e2e::pixel_at(session, shot, clip.window.x - 20, clip.centre().second);
    ASSERT_GT(distance(desktop, Rgb{255, 0, 0}), 100) << "the desktop " << desktop << " is told apart from the figure";
    for (const auto& [x, y] : clip.keyed_corners()) {
        const Rgb seen = e2e::pixel_at(session, shot, x, y);
        EXPECT_LE(distance(seen, desktop), 8) << "at (" << x << ", " << y << ") the desktop shows, not " << seen;
    }
    const Rgb centre = e2e::pixel_at(session, shot, clip.centre().first, clip.centre().second);
    EXPECT_LE(distance(centre, Rgb{255, 0, 0}), 40) << "the figure is drawn at the centre, not " << centre;
}

#endif

}  // namespace
