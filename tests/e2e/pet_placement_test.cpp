// Where the real program puts the pet on displays that are not one plain screen:
// a monitor set with xrandr that covers part of the X screen, and a scaled
// (GDK_SCALE=2) session. The pet's
// stage — the square it stands on — must come out on a monitor, whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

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

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool holds(Point p, int w, int h) const { return p.x >= x && p.y >= y && p.x + w <= x + width && p.y + h <= y + height; }
};

// The pet as it stands on the display after start-up.
struct PlacedPet {
    Point origin;  // the window's top-left, in X pixels
    int width = 0;
    int height = 0;
    Point stage;  // the saved stage point
};

// Starts the program on `session` with a profile whose saved stage point is `saved`
// (none: a first start) and answers where the pet window came to stand.
std::optional<PlacedPet> start_and_place(e2e::XSession& session, std::optional<Point> saved) {
    const fs::path data = session.home() / ".local/share/com.pemblynook.zorvy";
    fs::create_directories(data);
    nlohmann::json settings = {{"activePetId", "p1"},
                               {"pets", nlohmann::json::array({{{"id", "p1"}, {"name", "Pip"}}})},
                               {"localeInitialized", true},
                               {"launchAtStartupMigrationVersion", 1}};
    if (saved) settings["petPosition"] = {{"x", saved->x}, {"y", saved->y}};
    std::ofstream(data / "settings.json") << settings.dump();
    if (!session.start_program({"--autostart"})) return std::nullopt;

    std::optional<e2e::XWindow> pet;
    const bool shown = session.wait_until(
        [&] {
            pet = session.window_labelled("pet");
            return pet && pet->viewable;
        },
        40s);
    if (!shown) return std::nullopt;

    // The start-up placement is saved; a saved point that needed moving is overwritten.
    PlacedPet placed;
    bool found = false;
    session.wait_until(
        [&] {
            std::ifstream in(data / "settings.json");
            const auto parsed = nlohmann::json::parse(in, nullptr, false);
            if (parsed.is_discarded() || !parsed.contains("petPosition") || !parsed["petPosition"].is_object()) {
                return false;
            }
            placed.stage = {parsed["petPosition"]["x"].get<int>(), parsed["petPosition"]["y"].get<int>()};
            found = true;
            return !saved || placed.stage != *saved;
        },
        10s);
    if (!found) return std::nullopt;

    static const std::regex x(R"(Absolute upper-left X:\s+(-?\d+))");
    static const std::regex y(R"(Absolute upper-left Y:\s+(-?\d+))");
    static const std::regex w(R"(Width:\s+(\d+))");
    static const std::regex h(R"(Height:\s+(\d+))");
    const auto info = session.run_on_display("xwininfo -id " + pet->id);
    std::smatch mx, my, mw, mh;
    if (!std::regex_search(info, mx, x) || !std::regex_search(info, my, y) || !std::regex_search(info, mw, w) ||
        !std::regex_search(info, mh, h)) {
        return std::nullopt;
    }
    placed.origin = {std::stoi(mx[1]), std::stoi(my[1])};
    placed.width = std::stoi(mw[1]);
    placed.height = std::stoi(mh[1]);
    return placed;
}

// ---- A monitor on the right half of a 1920x1080 screen ---------------------------
//
// Xvfb has one output, and GDK only counts a monitor that shows an output, so the
// second monitor is the left half the X server still draws but no monitor covers:
// a pet there is off every monitor (Xvfb 21.1.7 and GTK 3.24.38 on Debian 12).
const Rect kMonitor{960, 0, 960, 1080};
constexpr int kStage = 292;
// The first-start stage point: the monitor's bottom-right corner, 40 px in.
const Point kDefaultStage{kMonitor.x + kMonitor.width - 40 - kStage, kMonitor.y + kMonitor.height - 40 - kStage};

struct SavedPlaceCase {
    std::string name;
    std::optional<Point> saved;
    Point expected_stage;
    // A saved place off every monitor stays saved while the pet stands elsewhere.
    std::optional<Point> kept = std::nullopt;
};

void PrintTo(const SavedPlaceCase& c, std::ostream* out) { *out << c.name; }

class PetOnAMonitor : public ::testing::TestWithParam<SavedPlaceCase> {};

TEST_P(PetOnAMonitor, StandsWholeOnTheMonitor) {
    // Monitors are set before the program starts: GDK reads them once.
    e2e::XSession session("1920x1080x24");
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    session.run_on_display("xrandr --setmonitor right 960/254x1080/286+960+0 screen");
    session.run_on_display("xrandr --output screen --primary");
    const auto monitors = session.run_on_display("xrandr --listmonitors");
    ASSERT_NE(monitors.find("right 960/254x1080/286+960+0"), std::string::npos) << monitors;

    const auto placed = start_and_place(session, GetParam().saved);
    ASSERT_TRUE(placed) << session.program_log();
    EXPECT_EQ(placed->stage, GetParam().kept.value_or(GetParam().expected_stage));
    // The window stands the layout's stage offset up-left of the stage point.
    const Point shown{placed->origin.x + 116, placed->origin.y + 340};
    EXPECT_EQ(shown, GetParam().expected_stage);
    EXPECT_EQ(placed->width, 408);
    EXPECT_EQ(placed->height, 632);
    EXPECT_TRUE(kMonitor.holds(shown, kStage, kStage)) << "the stage " << shown << " lies whole on the monitor";
}

INSTANTIATE_TEST_SUITE_P(
    SavedPlaces, PetOnAMonitor,
    ::testing::Values(SavedPlaceCase{"FirstStart", std::nullopt, kDefaultStage},
                      // Off the monitor: on its edge or corner nearest to the saved place.
                      SavedPlaceCase{"FarOffTheScreen", Point{5000, -3000}, Point{1920 - kStage, 0},
                                     Point{5000, -3000}},
                      SavedPlaceCase{"OnTheUncoveredLeftHalf", Point{200, 300}, Point{960, 300}, Point{200, 300}},
                      SavedPlaceCase{"HangingOffTheBottomRight", Point{1800, 900}, Point{1920 - kStage, 1080 - kStage}},
                      SavedPlaceCase{"HangingOverTheTop", Point{1200, -100}, Point{1200, 0}},
                      SavedPlaceCase{"MostlyOnTheUncoveredHalf", Point{800, 500}, Point{960, 500}}),
    [](const ::testing::TestParamInfo<SavedPlaceCase>& param) { return param.param.name; });

// ---- A session scaled by two -----------------------------------------------------
//
// The window is laid out in logical pixels and drawn at twice that; placement works in
// X pixels, so the stage, its offset in the window and the corner margin all double.

struct ScaledCase {
    std::string name;
    std::optional<Point> saved;
    Point expected_stage;
};

void PrintTo(const ScaledCase& c, std::ostream* out) { *out << c.name; }

const Rect kScaledScreen{0, 0, 2560, 1600};
constexpr int kScaledStage = 2 * 292;

class PetAtScaleTwo : public ::testing::TestWithParam<ScaledCase> {};

TEST_P(PetAtScaleTwo, IsDrawnAtTwiceItsSizeAndStaysOnTheScreen) {
    e2e::XSession session("2560x1600x24");
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    session.add_environment("GDK_SCALE=2");

    const auto placed = start_and_place(session, GetParam().saved);
    ASSERT_TRUE(placed) << session.program_log();
    EXPECT_EQ(placed->width, 2 * 408);
    EXPECT_EQ(placed->height, 2 * 632);
    EXPECT_EQ(placed->stage, GetParam().expected_stage);
    EXPECT_EQ(placed->origin, (Point{placed->stage.x - 2 * 116, placed->stage.y - 2 * 340}));
    EXPECT_TRUE(kScaledScreen.holds(placed->origin, placed->width, placed->height))
        << "the window at " << placed->origin << " lies whole on the screen";
}

INSTANTIATE_TEST_SUITE_P(
    SavedPlaces, PetAtScaleTwo,
    ::testing::Values(ScaledCase{"FirstStart", std::nullopt, Point{2560 - 80 - kScaledStage, 1600 - 80 - kScaledStage}},
                      ScaledCase{"HangingOffTheBottomRight", Point{2500, 1500},
                                 Point{2560 - kScaledStage, 1600 - kScaledStage}}),
    [](const ::testing::TestParamInfo<ScaledCase>& param) { return param.param.name; });

}  // namespace
