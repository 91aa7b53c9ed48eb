// The pet on a desktop of two monitors side by side (the left one primary), on a real
// X server whose outputs GDK reports as two monitors: a pet saved or dragged on either
// monitor comes back there at the next start, the windows that open beside it (Ask, a
// break, its skill menu) open on its monitor, and a pet whose monitor is gone at start
// stands on the nearest monitor left until its own is back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "compositor.hpp"
#include "script_folder.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }

constexpr int kStage = 292;
// The stage's top-left corner in the pet window at 100 %.
constexpr Point kStageOffset{116, 340};
const e2e::XRect kLeft{0, 0, 1920, 1080};
const e2e::XRect kRight{1920, 0, 1920, 1080};

bool holds(const e2e::XRect& monitor, const e2e::XRect& r) {
    return r.x >= monitor.x && r.y >= monitor.y && r.x + r.width <= monitor.x + monitor.width &&
           r.y + r.height <= monitor.y + monitor.height;
}

class PetOnTwoMonitors : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << session.skip_reason();
        if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool missing (scripts/install-deps.sh installs it)";
        fs::create_directories(data());
    }

    fs::path data() const { return session.home() / ".local/share/com.pemblynook.zorvy"; }

    void seed(std::optional<Point> saved) const {
        nlohmann::json settings = {{"activePetId", "p1"},
                                   {"pets", nlohmann::json::array({{{"id", "p1"}, {"name", "Pip"}}})},
                                   {"localeInitialized", true},
                                   {"launchAtStartupMigrationVersion", 1}};
        if (saved) settings["petPosition"] = {{"x", saved->x}, {"y", saved->y}};
        std::ofstream(data() / "settings.json") << settings.dump();
    }

    std::optional<Point> saved_stage_point() const {
        std::ifstream in(data() / "settings.json");
        const auto parsed = nlohmann::json::parse(in, nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("petPosition") || !parsed["petPosition"].is_object()) {
            return std::nullopt;
        }
        return Point{parsed["petPosition"]["x"].get<int>(), parsed["petPosition"]["y"].get<int>()};
    }

    // Starts the program and answers the pet window once it shows and has stopped moving.
    std::optional<e2e::XWindow> start_pet() {
        if (!session.start_program({"--autostart"})) return std::nullopt;
        auto pet = session.wait_for_viewable("pet", 40s);
        if (!pet) return std::nullopt;
        return resting_rect(pet->id) ? pet : std::nullopt;
    }

    // Where the window stands once it has stood still for a while, or nothing in time.
    std::optional<e2e::XRect> resting_rect(const std::string& id) const { return session.still_rect(id, 700ms, 15s); }

    bool quit() {
        session.signal_program(SIGTERM);
        return session.wait_program(15s).has_value();
    }

    void screenshot(const std::string& name) const {
        (void)session.screenshot("root", fs::path(PEMBLY_ARTIFACTS_DIR) / ("two-monitors-" + name + ".png"));
    }

    e2e::XSession session{e2e::TwoMonitors{}};
};

// ---- the saved place comes back ------------------------------------------------

struct SavedPlace {
    std::string name;
    Point saved;
    Point expected;  // the stage point the pet stands at after the start
};

void PrintTo(const SavedPlace& c, std::ostream* out) { *out << c.name; }

class PetSavedOnAMonitor : public PetOnTwoMonitors, public ::testing::WithParamInterface<SavedPlace> {};

TEST_P(PetSavedOnAMonitor, StandsThereAfterTheStartAndKeepsThePlaceSaved) {
    const auto& c = GetParam();
    seed(c.saved);
    const auto pet = start_pet();
    ASSERT_TRUE(pet) << session.program_log();
    const auto rect = session.window_rect(pet->id);
    ASSERT_TRUE(rect);
    screenshot(c.name);
    EXPECT_EQ((Point{rect->x, rect->y}), (Point{c.expected.x - kStageOffset.x, c.expected.y - kStageOffset.y}))
        << "the window of a pet saved at " << c.saved;
    EXPECT_EQ(saved_stage_point(), std::optional<Point>{c.expected}) << "the place saved after the start";
}

INSTANTIATE_TEST_SUITE_P(
    Places, PetSavedOnAMonitor,
    ::testing::Values(SavedPlace{"OnTheRightMonitor", {2700, 700}, {2700, 700}},
                      SavedPlace{"OnTheLeftMonitor", {300, 400}, {300, 400}},
                      // Hanging off the right monitor's bottom-right corner: pulled onto that monitor.
                      SavedPlace{"HangingOffTheRightMonitor", {3700, 900}, {3840 - kStage, 1080 - kStage}}),
    [](const ::testing::TestParamInfo<SavedPlace>& param) { return param.param.name; });

// ---- a drag to the other monitor is kept ----------------------------------------

TEST_F(PetOnTwoMonitors, APetDraggedOntoTheRightMonitorComesBackThereAfterARestart) {
    if (!fs::exists("/usr/bin/picom")) GTEST_SKIP() << "picom missing (scripts/install-deps.sh installs it)";
    // The pet takes the pointer where it is drawn, which needs a compositor to draw it.
    e2e::Compositor compositor(session);
    seed(Point{1400, 600});
    auto pet = start_pet();
    ASSERT_TRUE(pet) << session.program_log();
    auto before = session.window_rect(pet->id);
    ASSERT_TRUE(before);
    ASSERT_EQ((Point{before->x, before->y}), (Point{1400 - kStageOffset.x, 600 - kStageOffset.y}));
    std::this_thread::sleep_for(1000ms);  // a few composited frames, so the pet takes the press

    // Drag the pet 1200 px right, across the monitors' border.
    const Point body{1400 + 146, 600 + 200};
    session.run_on_display("xdotool mousemove " + std::to_string(body.x) + " " + std::to_string(body.y) +
                           " mousedown 1");
    for (int step = 1; step <= 20; ++step) {
        session.run_on_display("xdotool mousemove " + std::to_string(body.x + 60 * step) + " " +
                               std::to_string(body.y));
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    session.run_on_display("xdotool mouseup 1");
    std::optional<e2e::XRect> dropped;
    std::optional<Point> saved;
    ASSERT_TRUE(session.wait_until(
        [&] {
            dropped = session.window_rect(pet->id);
            saved = saved_stage_point();
            return dropped && saved && saved->x == dropped->x + kStageOffset.x &&
                   saved->y == dropped->y + kStageOffset.y && saved->x > kRight.x;
        },
        10s))
        << "the drag ends with the pet's place on the right monitor saved\n"
        << session.program_log();
    screenshot("dragged");

    ASSERT_TRUE(quit()) << session.program_log();
    EXPECT_EQ(saved_stage_point(), saved) << "the way out keeps the dragged place";
    pet = start_pet();
    ASSERT_TRUE(pet) << session.program_log();
    const auto after = session.window_rect(pet->id);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *dropped) << "the pet stands where it was dropped";
    EXPECT_EQ(saved_stage_point(), saved);
}

// ---- a monitor gone at start ------------------------------------------------------

TEST_F(PetOnTwoMonitors, APetWhoseMonitorIsGoneAtStartStandsOnTheNearestAndGoesBackWhenItComes) {
    seed(Point{2700, 700});
    // The right monitor is off at the start (unplugged, or set up only after login).
    session.run_on_display("xrandr --output DUMMY1 --off");
    ASSERT_NE(session.run_on_display("xrandr --listmonitors").find("Monitors: 1"), std::string::npos);
    const auto pet = start_pet();
    ASSERT_TRUE(pet) << session.program_log();
    auto rect = session.window_rect(pet->id);
    ASSERT_TRUE(rect);
    screenshot("monitor-gone");
    // It comes in at the left monitor's edge nearest to where it stood, at the same height,
    // and its place stays the user's.
    EXPECT_EQ((Point{rect->x, rect->y}), (Point{1920 - kStage - kStageOffset.x, 700 - kStageOffset.y}));
    EXPECT_EQ(saved_stage_point(), (std::optional<Point>{Point{2700, 700}})) << "the user's place is kept";

    // The monitor comes: the pet goes back to its place.
    session.run_on_display("xrandr --output DUMMY1 --mode 1920x1080 --pos 1920x0");
    std::optional<e2e::XRect> back;
    EXPECT_TRUE(session.wait_until(
        [&] {
            back = session.window_rect(pet->id);
            return back && back->x == 2700 - kStageOffset.x && back->y == 700 - kStageOffset.y;
        },
        10s))
        << "the pet stands at " << (back ? *back : e2e::XRect{}) << " once its monitor is back\n"
        << session.program_log();
    screenshot("monitor-back");
    EXPECT_EQ(saved_stage_point(), (std::optional<Point>{Point{2700, 700}}));
}

// ---- the windows beside the pet -------------------------------------------------------

#ifdef PEMBLY_E2E_HOOKS_BUILT

class BesideThePetOnTheRightMonitor : public PetOnTwoMonitors {
protected:
    void SetUp() override {
        PetOnTwoMonitors::SetUp();
        if (IsSkipped()) return;
        session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
        session.add_environment("PEMBLY_TRACE_SKILL_MENU=1");
        seed(Point{2700, 700});
        pet = start_pet();
        ASSERT_TRUE(pet) << session.program_log();
        const auto rect = session.window_rect(pet->id);
        ASSERT_TRUE(rect);
        ASSERT_EQ((Point{rect->x, rect->y}), (Point{2700 - kStageOffset.x, 700 - kStageOffset.y}))
            << "the pet stands on the right monitor";
        ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 30s)) << session.program_log();
    }

    std::string evaluate(const std::string& name, const std::string& window, const std::string& script) {
        scripts.request(name, window, script);
        if (!session.wait_until([&] { return fs::exists(scripts.result_path(name)); }, 20s)) return "(no result)";
        return scripts.result(name);
    }

    e2e::ScriptFolder scripts{session.home() / "e2e-scripts"};
    std::optional<e2e::XWindow> pet;
};

TEST_F(BesideThePetOnTheRightMonitor, TheAskBarOpensOnThePetsMonitor) {
    // The Ask page loads when it is first wanted; scripting it loads it.
    scripts.request("ask-page", "ask", "return true;");
    ASSERT_TRUE(session.wait_for_log("window `ask` invoked `get_settings`", 30s)) << session.program_log();
    ASSERT_EQ(evaluate("available", "main",
                       "return await window.__native.invoke('set_ask_shortcut_available', {available: true});"),
              R"({"ok":true})");
    ASSERT_EQ(evaluate("present", "main", "return await window.__native.invoke('present_ask_window');"), R"({"ok":1})");
    const auto ask = session.wait_for_viewable("ask", 10s);
    ASSERT_TRUE(ask) << session.program_log();
    const auto rect = resting_rect(ask->id);
    ASSERT_TRUE(rect);
    screenshot("ask");
    EXPECT_TRUE(holds(kRight, *rect)) << "the Ask bar " << *rect << " opens beside the pet on the right monitor";
}

TEST_F(BesideThePetOnTheRightMonitor, ABreakCoversThePetsMonitor) {
    ASSERT_EQ(evaluate("show", "main",
                       "return await window.__native.invoke('show_wellness', {eventId: 'stretch', petId: 'p1', "
                       "title: 'Stretch', description: 'Reach up.', videoPaths: ['/nowhere/a.mp4']});"),
              R"({"ok":1})");
    (void)evaluate("release", "main",
                   "return await window.__native.invoke('release_wellness_presentation', {generation: 1});");
    (void)evaluate("present", "main", "return await window.__native.invoke('present_wellness', {generation: 1});");
    const auto overlay = session.wait_for_viewable("screensaver", 10s);
    ASSERT_TRUE(overlay) << session.program_log();
    const auto rect = session.window_rect(overlay->id);
    ASSERT_TRUE(rect);
    screenshot("break");
    EXPECT_EQ(*rect, kRight) << "the break covers the pet's monitor";
}

TEST_F(BesideThePetOnTheRightMonitor, TheSkillMenuOpensAboveThePetThere) {
    if (!fs::exists("/usr/bin/picom")) GTEST_SKIP() << "picom missing (scripts/install-deps.sh installs it)";
    e2e::Compositor compositor(session);
    std::this_thread::sleep_for(1500ms);  // a few composited frames, so the pet takes the click
    const Point body{2700 + 146, 700 + 200};
    session.run_on_display("xdotool mousemove " + std::to_string(body.x) + " " + std::to_string(body.y) + " click 3");
    ASSERT_TRUE(session.wait_for_log("stage=native-state-swapped open=true", 10s))
        << "a right click on the pet on the right monitor opens its menu\n"
        << session.program_log();
    std::this_thread::sleep_for(500ms);
    screenshot("skill-menu");
    const auto rect = session.window_rect(pet->id);
    ASSERT_TRUE(rect);
    EXPECT_TRUE(holds(kRight, *rect)) << "the pet window, menu and all, " << *rect << " stays on the right monitor";
}

#endif

}  // namespace
