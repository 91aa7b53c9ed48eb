// A desktop's large text: GTK and the web engine draw text larger by the font resolution
// (GDK_DPI_SCALE here, as Xft.dpi or gtk-xft-dpi would), and the engine draws each page
// that much larger as a whole. The pet window grows with its page, so the pet shows whole
// and on the screen at every text scale, its window cut to the figure and its saved
// place the stage's corner.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "keyed_pet_on_screen.hpp"  // Rgb, pixel_at, run_quietly
#include "text_scale_desktop.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

#ifdef PEMBLY_E2E_HOOKS_BUILT

// The layout at pet scale 1, in the page's pixels: the window and its stage.
constexpr double kWidth = 408;
constexpr double kHeight = 632;
constexpr double kStageLeft = 116;
constexpr double kStageTop = 340;
constexpr double kStage = 292;

struct Shape {
    int width = 0, height = 0, x = 0, y = 0;
};

// The server's bounding shape of a window: without a compositor the window's input
// region, which the pet's outline gives.
std::optional<Shape> bounding_shape(const e2e::XSession& session, const std::string& id) {
    const auto info = session.run_on_display("xwininfo -shape -id " + id);
    static const std::regex extents(R"(Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))");
    std::smatch m;
    if (!std::regex_search(info, m, extents)) return std::nullopt;
    return Shape{std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str()), std::stoi(m[4].str())};
}

// The warm pixels of the figure in a square of the screen, counted in a screenshot.
std::optional<int> figure_pixels(const e2e::XSession& session, int x, int y, int side, const fs::path& shot) {
    const std::string crop =
        std::to_string(side) + "x" + std::to_string(side) + "+" + std::to_string(x) + "+" + std::to_string(y);
    if (!e2e::run_quietly("DISPLAY=" + session.display() + " import -window root -crop " + crop + " +repage '" +
                          shot.string() + "'")) {
        return std::nullopt;
    }
    // ImageMagick counts them: a pixel is the figure's where red is high and well above blue.
    const auto counted = session.run_on_display("convert '" + shot.string() +
                                                "' -fx '(r>=0.59 && r-b>=0.2) ? 1 : 0' -format '%[fx:mean*w*h]' info:");
    try {
        return static_cast<int>(std::lround(std::stod(counted)));
    } catch (...) {
        return std::nullopt;
    }
}

class PetTextScale : public ::testing::TestWithParam<double> {};

TEST_P(PetTextScale, ThePetShowsWholeOnTheScreenCutToItsFigureAndKeepsItsPlace) {
    const double t = GetParam();
    e2e::TextScaleDesktop desktop(t);
    std::string skip;
    ASSERT_TRUE(desktop.start(skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    auto& session = desktop.session;
    auto& scripts = desktop.scripts;
    const auto& pet = desktop.pet;
    const auto data = desktop.data_folder();
    const std::string dpi = e2e::text_scale_word(t);
    ASSERT_TRUE(session.wait_until([&] { return bounding_shape(session, pet->id).has_value(); }, 20s))
        << session.program_log();
    const auto window = session.still_rect(pet->id, 500ms, 10s);
    ASSERT_TRUE(window.has_value());

    // The window is the layout at the text scale, and the page inside it is laid out as
    // at 96 dpi: the stage at its place, drawn that much larger.
    EXPECT_NEAR(window->width, kWidth * t, 1.5) << *window;
    EXPECT_NEAR(window->height, kHeight * t, 1.5) << *window;
    scripts.request("viewport", "pet", "return [innerWidth, innerHeight];");
    ASSERT_TRUE(session.wait_until([&] { return fs::exists(scripts.result_path("viewport")); }, 20s));
    const Json viewport = Json::parse(scripts.result("viewport"), nullptr, false);
    ASSERT_TRUE(viewport.contains("ok")) << viewport;
    EXPECT_NEAR(viewport["ok"][0].get<double>(), kWidth, 1) << viewport;
    EXPECT_NEAR(viewport["ok"][1].get<double>(), kHeight, 1) << viewport;

    // The stage on the screen (1920x1080, openbox keeps no panel), the figure whole in it.
    const int stage_x = window->x + static_cast<int>(std::lround(kStageLeft * t));
    const int stage_y = window->y + static_cast<int>(std::lround(kStageTop * t));
    const int side = static_cast<int>(std::lround(kStage * t));
    EXPECT_GE(stage_x, 0);
    EXPECT_GE(stage_y, 0);
    EXPECT_LE(stage_x + side, 1920);
    EXPECT_LE(stage_y + side, 1080);
    std::this_thread::sleep_for(1s);  // the figure drawn and its outline told
    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / ("pet-text-scale-" + dpi + ".png");
    fs::create_directories(shot.parent_path());
    const auto figure = figure_pixels(session, stage_x, stage_y, side, shot);
    ASSERT_TRUE(figure.has_value()) << "no screenshot";
    // The figure takes 0.64 x 0.64 of the stage, rounded: some 0.34 of it shows at any scale
    // (cut to a corner, a quarter of that or less).
    const double share = *figure / static_cast<double>(side * side);
    std::cout << "text scale " << t << ": window " << *window << ", figure " << *figure << " pixels, " << share
              << " of the stage\n";
    EXPECT_GT(share, 0.30) << "the figure is not whole: " << shot;

    // The window is cut to the figure: its shape lies within the stage, around the figure.
    const auto shape = bounding_shape(session, pet->id);
    ASSERT_TRUE(shape.has_value());
    EXPECT_GE(window->x + shape->x, stage_x - 1);
    EXPECT_GE(window->y + shape->y, stage_y - 1);
    EXPECT_LE(window->x + shape->x + shape->width, stage_x + side + 1);
    EXPECT_LE(window->y + shape->y + shape->height, stage_y + side + 1);
    EXPECT_GT(shape->width, side * 0.55);

    // The saved place is the stage's top-left corner on the screen.
    ASSERT_TRUE(session.wait_until(
        [&] {
            std::ifstream in(data / "settings.json");
            const Json settings = Json::parse(in, nullptr, false);
            return settings.is_object() && settings.contains("petPosition");
        },
        10s));
    std::ifstream in(data / "settings.json");
    const Json settings = Json::parse(in, nullptr, false);
    EXPECT_NEAR(settings["petPosition"]["x"].get<int>(), stage_x, 1) << settings["petPosition"];
    EXPECT_NEAR(settings["petPosition"]["y"].get<int>(), stage_y, 1) << settings["petPosition"];
}

INSTANTIATE_TEST_SUITE_P(TextScales, PetTextScale, ::testing::Values(1.0, 1.25, 1.5, 2.0),
                         [](const ::testing::TestParamInfo<double>& scale) {
                             return e2e::text_scale_case_name(scale.param);
                         });

#endif

}  // namespace
