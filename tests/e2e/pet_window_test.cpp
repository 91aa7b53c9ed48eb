// The pet on a real X display under a compositing manager: where it stands, that the
// desktop shows through it and takes the clicks around it, and that a drag moves it
// and is remembered.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>
#include "compositor.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;

struct Point {
    int x = 0;
    int y = 0;
};

// Runs `stress-ng --cpu <cores>` for as long as the object lives (a minute at most), so
// the program answers as on a busy machine.
class BusyMachine {
public:
    BusyMachine() {
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        pid_ = e2e::spawn_process({"/usr/bin/stress-ng", "--quiet", "--cpu", std::to_string(cores), "--timeout", "60s"},
                                  {"PATH=/usr/bin:/bin"}, -1, -1);
    }
    ~BusyMachine() {
        if (pid_ > 0) e2e::stop_process(pid_);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    pid_t pid_ = -1;
};

class PetOnTheDesktop : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (!std::filesystem::exists("/usr/bin/picom") || !std::filesystem::exists("/usr/bin/xdotool")) {
            GTEST_SKIP() << "picom or xdotool missing (scripts/install-deps.sh installs them)";
        }
        // A coloured desktop, so what shows through the pet's window can be told apart.
        session.run_on_display("xsetroot -solid '#3366cc'");
        compositor.emplace(session);
        const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
        std::filesystem::create_directories(data);
        std::ofstream(data / "settings.json")
            << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip"}],"localeInitialized":true,)"
            << R"("launchAtStartupMigrationVersion":1})";
        settings_file = data / "settings.json";
    }

    std::optional<Point> window_origin(const std::string& id) const {
        static const std::regex x(R"(Absolute upper-left X:\s+(-?\d+))");
        static const std::regex y(R"(Absolute upper-left Y:\s+(-?\d+))");
        const auto info = session.run_on_display("xwininfo -id " + id);
        std::smatch mx;
        std::smatch my;
        if (!std::regex_search(info, mx, x) || !std::regex_search(info, my, y)) return std::nullopt;
        return Point{std::stoi(mx[1]), std::stoi(my[1])};
    }
    std::optional<Point> saved_stage_point() const {
        std::ifstream in(settings_file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("petPosition") || !parsed["petPosition"].is_object()) {
            return std::nullopt;
        }
        return Point{parsed["petPosition"]["x"].get<int>(), parsed["petPosition"]["y"].get<int>()};
    }
    // The colour of one screen pixel as the user sees it, e.g. "#3366CC".
    std::string pixel(Point at) const {
        const auto text = session.run_on_display("import -window root -crop 1x1+" + std::to_string(at.x) + "+" +
                                          std::to_string(at.y) + " txt:-");
        static const std::regex colour(R"(#([0-9A-Fa-f]{6}))");
        std::smatch match;
        return std::regex_search(text, match, colour) ? "#" + std::string(match[1]) : text;
    }
    // The top-level window that takes the pointer at a point (0 for the desktop).
    std::string window_under(Point at) const {
        session.run_on_display("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y));
        const auto text = session.run_on_display("xdotool getmouselocation --shell");
        static const std::regex window(R"(WINDOW=(\d+))");
        std::smatch match;
        return std::regex_search(text, match, window) ? std::string(match[1]) : "";
    }
    static std::string decimal(const std::string& hex_id) { return std::to_string(std::stoul(hex_id, nullptr, 16)); }

    e2e::XSession session;
    std::optional<e2e::Compositor> compositor;
    std::filesystem::path settings_file;
};

TEST_P(PetOnTheDesktop, StandsAtItsPlaceShowsTheDesktopThroughAndFollowsADrag) {
    const bool busy = GetParam();
    if (busy && !std::filesystem::exists("/usr/bin/stress-ng")) GTEST_SKIP() << "stress-ng is not installed";
    ASSERT_TRUE(session.start_program({"--autostart"}));
    std::optional<e2e::XWindow> pet;
    ASSERT_TRUE(session.wait_until(
        [&] {
            pet = session.window_labelled("pet");
            return pet && pet->viewable;
        },
        40s))
        << "the pet shows once its page drew the pet\n" << session.program_log();

    // The first start saves the default stage point; the window stands the stage offset up-left of it.
    std::optional<Point> stage;
    ASSERT_TRUE(session.wait_until([&] { return (stage = saved_stage_point()).has_value(); }, 10s));
    auto origin = window_origin(pet->id);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->x, stage->x - 116);
    EXPECT_EQ(origin->y, stage->y - 340);
    EXPECT_EQ(stage->x, 1920 - 40 - 292);

    std::this_thread::sleep_for(1500ms);  // a few composited frames
    const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "pet-window.png";
    std::filesystem::create_directories(shot.parent_path());
    session.run_on_display("import -window root '" + shot.string() + "'");

    // Above the stage the window is transparent: the desktop shows exactly as beside the window,
    // and the pointer there reaches the desktop.
    const Point empty{origin->x + 20, origin->y + 20};
    const std::string desktop = pixel(Point{origin->x - 20, origin->y + 20});
    EXPECT_EQ(pixel(empty), desktop);
    EXPECT_NE(window_under(empty), decimal(pet->id));
    // The pet itself is drawn.
    const Point body{stage->x + 146, stage->y + 200};
    EXPECT_NE(pixel(body), desktop);

    // Drag the pet 300 px left and 200 px up; on a busy machine the page asks for the drag
    // long after the pointer passed the few pixels that make a press a drag.
    std::optional<BusyMachine> load;
    if (busy) load.emplace();
    session.run_on_display("xdotool mousemove " + std::to_string(body.x) + " " + std::to_string(body.y) + " mousedown 1");
    for (int step = 1; step <= 10; ++step) {
        session.run_on_display("xdotool mousemove " + std::to_string(body.x - 30 * step) + " " +
                        std::to_string(body.y - 20 * step));
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(200ms);
    if (busy) std::this_thread::sleep_for(2s);  // the page has seen the moves and asked
    session.run_on_display("xdotool mouseup 1");
    // The point grabbed stays under the pointer, however late the drag was admitted, and
    // the stage point of where the window came to rest is saved.
    std::optional<Point> moved;
    EXPECT_TRUE(session.wait_until(
        [&] {
            moved = window_origin(pet->id);
            auto saved = saved_stage_point();
            return moved && saved && saved->x == moved->x + 116 && saved->y == moved->y + 340 && saved->x != stage->x;
        },
        busy ? 30s : 10s))
        << session.program_log();
    load.reset();
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->x, origin->x - 300, 2);
    EXPECT_NEAR(moved->y, origin->y - 200, 2);
}

INSTANTIATE_TEST_SUITE_P(QuietAndBusy, PetOnTheDesktop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& busy) { return busy.param ? "Busy" : "Quiet"; });

}  // namespace
