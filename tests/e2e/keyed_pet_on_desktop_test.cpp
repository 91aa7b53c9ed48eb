// The keyed video of the active pet on a composited desktop: what the user sees on
// the screen is the desktop where the clip was keyed out and the figure where it
// was not.
#include <gtest/gtest.h>

#include <optional>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "keyed_clip.hpp"
#include "script_folder.hpp"
#include "compositor.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef PEMBLY_E2E_HOOKS_BUILT

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// How far apart two colours are, channel by channel.
int distance(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

class KeyedPetOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (!fs::exists("/usr/bin/picom") || !fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/import")) {
            GTEST_SKIP() << "picom, ffmpeg or ImageMagick missing (scripts/install-deps.sh installs them)";
        }
        compositor.emplace(session);
    }

    // Runs `script` in the window labelled `window` and answers its result.
    nlohmann::json evaluate(const e2e::ScriptFolder& scripts, const std::string& name, const std::string& window,
                            const std::string& script) const {
        scripts.request(name, window, script);
        if (!session.wait_until([&] { return fs::exists(scripts.result_path(name)); }, 30s)) return nullptr;
        return nlohmann::json::parse(scripts.result(name), nullptr, false);
    }

    Rgb pixel(const fs::path& shot, int x, int y) const {
        const auto text = session.run_on_display("convert '" + shot.string() + "' -crop 1x1+" + std::to_string(x) +
                                                 "+" + std::to_string(y) + " -depth 8 txt:-");
        static const std::regex colour(R"(#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2}))");
        std::smatch m;
        if (!std::regex_search(text, m, colour)) return Rgb{-1000, -1000, -1000};
        return Rgb{std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16), std::stoi(m[3], nullptr, 16)};
    }

    e2e::XSession session;
    std::optional<e2e::Compositor> compositor;
};

TEST_F(KeyedPetOnTheDesktop, TheDesktopShowsAtTheKeyedCornersAndTheFigureAtTheCentre) {
    // A red square on green, keyed the way the cache keys clips.
    const fs::path data = session.home() / ".local/share/com.pemblynook.zorvy";
    const fs::path videos = data / "pets" / "p1" / "keyed-videos";
    fs::create_directories(videos);
    const fs::path keyed = videos / "01-idle.webm";
    ASSERT_TRUE(e2e::make_keyed_clip(session.home(), keyed));
    nlohmann::json settings = {
        {"petEnabled", true},
        {"activePetId", "p1"},
        {"localeInitialized", true},
        {"launchAtStartupMigrationVersion", 1},
        {"pets", nlohmann::json::array({{{"id", "p1"}, {"name", "Pip"}, {"generatedVideoPaths", {keyed.string()}}}})}};
    std::ofstream(data / "settings.json") << settings.dump();

    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();

    // Where the clip's picture lies in the window, once a frame is decoded.
    const auto answer = evaluate(scripts, "video", "pet", R"(
        for (let i = 0; i < 150; i++) {
          const v = document.querySelector('video.pet-video');
          if (v && v.readyState >= 2 && v.videoWidth > 0) {
            const r = v.getBoundingClientRect();
            const k = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
            const w = v.videoWidth * k, h = v.videoHeight * k;
            return {left: r.left + (r.width - w) / 2, top: r.top + (r.height - h) / 2, width: w, height: h,
                    ratio: window.devicePixelRatio};
          }
          await new Promise((r) => setTimeout(r, 100));
        }
        return {timeout: true};
    )");
    ASSERT_TRUE(answer.is_object() && answer.contains("ok")) << answer.dump() << "\n" << session.program_log();
    const auto& box = answer["ok"];
    ASSERT_FALSE(box.contains("timeout")) << session.program_log();
    ASSERT_EQ(box["ratio"], 1);
    ASSERT_GT(box["width"].get<double>(), 32.0);

    const auto info = session.run_on_display("xwininfo -id " + pet->id);
    std::smatch mx, my;
    ASSERT_TRUE(std::regex_search(info, mx, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")));
    ASSERT_TRUE(std::regex_search(info, my, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))")));
    const double left = std::stoi(mx[1]) + box["left"].get<double>();
    const double top = std::stoi(my[1]) + box["top"].get<double>();
    const double side = box["width"].get<double>();

    std::this_thread::sleep_for(1500ms);  // a few composited frames
    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / "keyed-pet-on-desktop.png";
    fs::create_directories(shot.parent_path());
    ASSERT_TRUE(e2e::run_quietly("DISPLAY=" + session.display() + " import -window root '" + shot.string() + "'"));

    // picom paints the desktop itself (a plain grey where no wallpaper pixmap is set;
    // xsetroot's colour does not reach it), so the desktop is read beside the window.
    const Rgb desktop = pixel(shot, std::stoi(mx[1]) - 20, static_cast<int>(top + side / 2));
    ASSERT_GT(distance(desktop, Rgb{255, 0, 0}), 100) << "the desktop " << desktop << " is told apart from the figure";
    // A few clip pixels in from each corner: keyed green, so the desktop.
    const double in = side * 4 / 64;
    for (const auto& [x, y] : {std::pair{left + in, top + in}, std::pair{left + side - in, top + in},
                               std::pair{left + in, top + side - in}, std::pair{left + side - in, top + side - in}}) {
        const Rgb seen = pixel(shot, static_cast<int>(x), static_cast<int>(y));
        EXPECT_LE(distance(seen, desktop), 8) << "at (" << x << ", " << y << ") the desktop shows, not " << seen;
    }
    const Rgb centre = pixel(shot, static_cast<int>(left + side / 2), static_cast<int>(top + side / 2));
    EXPECT_LE(distance(centre, Rgb{255, 0, 0}), 40) << "the figure is drawn at the centre, not " << centre;
}

#endif

}  // namespace
