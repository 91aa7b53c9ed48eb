// The pet's frame on a desktop with a window manager (openbox), which frames windows,
// keeps them on the screen and places them as they map: a size change and its way
// back give the frame back, the largest pet stays whole on the screen, and hiding,
// showing and the away skill keep the pet's saved place, also across a restart.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "compositor.hpp"
#include "script_folder.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;

#ifdef PEMBLY_E2E_HOOKS_BUILT

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }

// Where the stage stands inside the window at a scale, as the layout puts it.
struct StageBox {
    int left = 0;
    int top = 0;
    int side = 0;
};

StageBox stage_box(double scale) {
    const double stage = 292 * scale;
    const double width = std::max(408 * scale + std::max(292 - stage, 0.0) * 0.5, 292.0);
    return StageBox{static_cast<int>(std::lround(width - std::max(292 - stage, 0.0) * 0.5 - stage)),
                    static_cast<int>(std::lround(std::max(340 * scale, 88.0))), static_cast<int>(std::lround(stage))};
}

class PetFrameOnADesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (!std::filesystem::exists("/usr/bin/openbox")) {
            GTEST_SKIP() << "openbox missing (scripts/install-deps.sh installs it)";
        }
        window_manager.emplace(session);
        ASSERT_TRUE(window_manager->wait_until_managing(20s)) << "openbox did not take charge of the display";
        const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
        std::filesystem::create_directories(data);
        settings_file = data / "settings.json";
        std::ofstream(settings_file)
            << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip"}],"localeInitialized":true,)"
            << R"("launchAtStartupMigrationVersion":1})";
        session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    }

    // Starts the program and waits for the pet to stand still on the screen.
    void start() {
        ASSERT_TRUE(session.start_program({"--autostart"}));
        const auto pet = session.wait_for_viewable("pet", 40s);
        ASSERT_TRUE(pet) << session.program_log();
        pet_id = pet->id;
        ASSERT_TRUE(settled_frame()) << session.program_log();
    }

    // The pet window's frame once two looks 300 ms apart agree.
    std::optional<e2e::XRect> settled_frame() const { return session.still_rect(pet_id, 300ms, 10s); }

    bool pet_viewable() const {
        auto pet = session.window_labelled("pet");
        return pet && pet->viewable;
    }

    std::optional<Point> saved_stage_point() const {
        std::ifstream in(settings_file);
        const auto parsed = nlohmann::json::parse(in, nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("petPosition") || !parsed["petPosition"].is_object()) {
            return std::nullopt;
        }
        return Point{parsed["petPosition"]["x"].get<int>(), parsed["petPosition"]["y"].get<int>()};
    }

    // The saved stage point once the delayed write after the last move has landed.
    std::optional<Point> settled_stage_point() const {
        std::this_thread::sleep_for(600ms);
        return saved_stage_point();
    }

    // Calls a command from a page and answers the reply file's text.
    std::string invoke(const std::string& window, const std::string& command, const std::string& args = "{}") {
        const auto name = "call" + std::to_string(++calls);
        scripts.request(name, window, "return await window.__native.invoke('" + command + "', " + args + ");");
        if (!session.wait_until([&] { return std::filesystem::exists(scripts.result_path(name)); }, 20s)) {
            return "timed out";
        }
        return scripts.result(name);
    }

    // The monitor's work area as the window manager publishes it.
    e2e::XRect work_area() const {
        static const std::regex numbers(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))");
        const auto text = session.run_on_display("xprop -root _NET_WORKAREA");
        std::smatch match;
        if (!std::regex_search(text, match, numbers)) return e2e::XRect{0, 0, 1920, 1080};
        return e2e::XRect{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])};
    }

    // Kept as short-lived clients (xprop, xwininfo) leave it, whatever the window manager does.
    e2e::XSession session{"1920x1080x24"};
    std::optional<e2e::WindowManager> window_manager;
    std::optional<e2e::Compositor> compositor;
    e2e::ScriptFolder scripts{session.home() / "e2e-scripts"};
    std::filesystem::path settings_file;
    std::string pet_id;
    int calls = 0;
};

TEST_F(PetFrameOnADesktop, GrowsOnTheScreenAndShrinksBackToItsFrame) {
    // Composited, so the screenshot shows the desktop through the window around the pet.
    if (std::filesystem::exists("/usr/bin/picom")) compositor.emplace(session);
    ASSERT_NO_FATAL_FAILURE(start());
    const auto first = settled_frame();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->width, 408);
    ASSERT_EQ(first->height, 632);
    const auto first_stage = settled_stage_point();
    ASSERT_TRUE(first_stage);
    EXPECT_EQ(*first_stage, (Point{first->x + 116, first->y + 340})) << "the saved point is the stage's";
    const auto area = work_area();

    for (const double scale : {1.5, 1.8}) {
        SCOPED_TRACE(scale);
        ASSERT_NE(invoke("main", "set_pet_scale", "{scale: " + std::to_string(scale) + "}").find("\"ok\""),
                  std::string::npos);
        const int width = static_cast<int>(std::lround(408 * scale));
        const int height = static_cast<int>(std::lround(632 * scale));
        std::optional<e2e::XRect> grown;
        ASSERT_TRUE(session.wait_until(
            [&] {
                grown = settled_frame();
                return grown && grown->width == width && grown->height == height;
            },
            10s))
            << (grown ? ::testing::PrintToString(*grown) : "no frame") << "\n"
            << session.program_log();
        // The stage and the room above it for the skill menu lie whole on the work area.
        const auto box = stage_box(scale);
        const Point stage{grown->x + box.left, grown->y + box.top};
        EXPECT_GE(stage.x, area.x) << stage;
        EXPECT_GE(stage.y - 88, area.y) << stage;
        EXPECT_LE(stage.x + box.side, area.x + area.width) << stage;
        EXPECT_LE(stage.y + box.side, area.y + area.height) << stage;
        // The saved point is the user's place, the first stage centre at this size: the
        // pull onto the work area is only for this size and is undone when it shrinks.
        const auto saved = settled_stage_point();
        ASSERT_TRUE(saved);
        EXPECT_NEAR(saved->x + box.side / 2.0, first_stage->x + 146, 1.0) << *saved;
        EXPECT_NEAR(saved->y + box.side / 2.0, first_stage->y + 146, 1.0) << *saved;
        if (scale == 1.8) {
            const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "pet-frame-180.png";
            std::filesystem::create_directories(shot.parent_path());
            session.run_on_display("import -window root '" + shot.string() + "'");
        }

        ASSERT_NE(invoke("main", "set_pet_scale", "{scale: 1}").find("\"ok\""), std::string::npos);
        std::optional<e2e::XRect> back;
        ASSERT_TRUE(session.wait_until(
            [&] {
                back = settled_frame();
                return back && back->width == 408 && back->height == 632;
            },
            10s))
            << (back ? ::testing::PrintToString(*back) : "no frame") << "\n"
            << session.program_log();
        EXPECT_NEAR(back->x, first->x, 2);
        EXPECT_NEAR(back->y, first->y, 2);
        const auto stage_back = settled_stage_point();
        ASSERT_TRUE(stage_back);
        EXPECT_NEAR(stage_back->x, first_stage->x, 2);
        EXPECT_NEAR(stage_back->y, first_stage->y, 2);
    }
}

TEST_F(PetFrameOnADesktop, HidingShowingAndExploringKeepTheSavedPlaceAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto first = settled_frame();
    ASSERT_TRUE(first);
    const auto first_stage = settled_stage_point();
    ASSERT_TRUE(first_stage);
    ASSERT_EQ(*first_stage, (Point{first->x + 116, first->y + 340}));

    auto expect_back_in_place = [&](const std::string& after) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(session.wait_until([&] { return pet_viewable(); }, 10s)) << session.program_log();
        EXPECT_EQ(settled_frame(), first);
        EXPECT_EQ(settled_stage_point(), first_stage);
    };
    for (int round = 1; round <= 2; ++round) {
        ASSERT_NE(invoke("main", "hide_pet").find("\"ok\""), std::string::npos);
        ASSERT_TRUE(session.wait_until([&] { return !pet_viewable(); }, 10s));
        EXPECT_EQ(settled_stage_point(), first_stage) << "while hidden";
        ASSERT_NE(invoke("main", "show_pet").find("\"ok\""), std::string::npos);
        expect_back_in_place("hide and show, round " + std::to_string(round));
    }

    const std::string away = "'1b4e28ba-2fa1-11d2-883f-0016d3cca427'";
    ASSERT_EQ(invoke("pet", "begin_pet_skill_away", "{requestId: " + away + ", awayDurationSec: 60}"),
              R"({"ok":null})");
    ASSERT_TRUE(session.wait_until([&] { return !pet_viewable(); }, 10s));
    EXPECT_EQ(settled_stage_point(), first_stage) << "while away";
    ASSERT_EQ(invoke("pet", "restore_pet_after_skill_away", "{requestId: " + away + "}"), R"({"ok":null})");
    expect_back_in_place("away and back");

    // Each start maps the window a few times while its page comes up: more chances for
    // the window manager to report a place the window never stood at.
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        ASSERT_TRUE(session.signal_program(SIGTERM));
        if (!session.wait_program(15s)) {
            session.signal_program(SIGKILL);
            ASSERT_TRUE(session.wait_program(5s));
        }
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_EQ(settled_frame(), first) << "the next start puts the pet where it stood";
        EXPECT_EQ(settled_stage_point(), first_stage);
    }
}

#endif

}  // namespace
