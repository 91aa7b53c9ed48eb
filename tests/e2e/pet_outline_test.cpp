// The pet on a desktop without a compositing manager looks as it does with one: the window
// is cut to the figure's outline, at rest, while the figure waves and after, so the desktop
// shows right up to the figure's round sides and no dark or stale edge shows around it.
// Screenshots without and with a compositor are compared by what they show: the figure's
// own colours, the desktop, and anything else (a fringe the cut let through).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compositor.hpp"
#include "keyed_pet_on_screen.hpp"  // Rgb, distance, run_quietly
#include "script_folder.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

#ifdef PEMBLY_E2E_HOOKS_BUILT

using e2e::Rgb;

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What a screenshot of the figure's surroundings shows, pixel by pixel.
struct Looks {
    int figure = 0;  // the figure's warm colours
    int desktop = 0;
    int other = 0;  // neither: black or brown edges the window's cut let through
};

std::ostream& operator<<(std::ostream& out, const Looks& looks) {
    return out << "{figure " << looks.figure << ", desktop " << looks.desktop << ", other " << looks.other << "}";
}

// Reads a binary PPM that ImageMagick wrote.
std::optional<std::vector<Rgb>> read_ppm(const fs::path& path, int width, int height) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0;
    int h = 0;
    int depth = 0;
    if (!(in >> magic >> w >> h >> depth) || magic != "P6" || w != width || h != height || depth != 255) {
        return std::nullopt;
    }
    in.get();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(w) * h * 3);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    std::vector<Rgb> pixels;
    pixels.reserve(bytes.size() / 3);
    for (std::size_t i = 0; i < bytes.size(); i += 3) pixels.push_back(Rgb{bytes[i], bytes[i + 1], bytes[i + 2]});
    return pixels;
}

class PetOutline : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        for (const char* tool : {"/usr/bin/picom", "/usr/bin/openbox", "/usr/bin/import", "/usr/bin/xdotool"}) {
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh installs it)";
        }
        session.run_on_display("xsetroot -solid '#3366cc'");
        session.add_environment("PEMBLY_TRACE_SKILL_MENU=1");
        window_manager.emplace(session);
        ASSERT_TRUE(window_manager->wait_until_managing(10s));
    }

    Json ask(const std::string& script) {
        const std::string name = "n" + std::to_string(++asked_);
        scripts.request(name, "pet", script);
        if (!session.wait_until([&] { return fs::exists(scripts.result_path(name)); }, 20s)) return {};
        const Json answer = Json::parse(scripts.result(name), nullptr, false);
        return answer.is_object() && answer.contains("ok") ? answer["ok"] : Json();
    }

    // Whether the window is cut to a shape now.
    bool shaped(const std::string& id) const {
        return session.run_on_display("xwininfo -shape -id " + id).find("Window shape extents:") != std::string::npos;
    }

    // Shoots `area` of the screen into the artifacts as `name` and tells what it shows;
    // the desktop's colour is read at the area's top-left corner, where nothing of the pet is.
    std::optional<Looks> look(const Area& area, const std::string& name) const {
        const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / name;
        fs::create_directories(shot.parent_path());
        const auto raw = session.home() / (name + ".ppm");
        const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                                 std::to_string(area.x) + "+" + std::to_string(area.y);
        if (!e2e::run_quietly("DISPLAY=" + session.display() + " import -window root -crop " + crop + " +repage '" +
                              shot.string() + "'") ||
            !e2e::run_quietly("convert '" + shot.string() + "' -depth 8 '" + raw.string() + "'")) {
            return std::nullopt;
        }
        const auto pixels = read_ppm(raw, area.width, area.height);
        if (!pixels) return std::nullopt;
        const Rgb desktop = pixels->front();
        Looks looks;
        for (const Rgb& p : *pixels) {
            if (p.r >= 150 && p.r - p.b >= 50) {
                ++looks.figure;
            } else if (distance(p, desktop) <= 40) {
                ++looks.desktop;
            } else {
                ++looks.other;
            }
        }
        return looks;
    }

    e2e::XSession session;
    e2e::ScriptFolder scripts{session.home() / "e2e-scripts"};
    std::optional<e2e::WindowManager> window_manager;
    int asked_ = 0;
};

// A pet of this computer with no video of its own yet: the stand-in figure shows.
TEST_F(PetOutline, TheFigureIsCutToItsOutlineAtRestAndWhileItWaves) {
    const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip","species":"dog"}],"localeInitialized":true,)"
        << R"("locale":"en","onboardingEligible":false,"launchAtStartupMigrationVersion":1})";
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    const auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    // The window is cut before its page draws; the figure's own outline comes with the page.
    ASSERT_TRUE(session.wait_until(
        [&] {
            return shaped(pet->id) &&
                   session.program_log().find("window `pet` invoked `set_pet_hint_input_regions`") != std::string::npos;
        },
        20s))
        << session.program_log();

    // The figure's box at rest, and room around it for a wave and a fringe.
    const Json box =
        ask("const f = document.querySelector('.pet-placeholder');"
            "f.style.transition = 'none';"
            "return { x: f.offsetLeft + f.offsetParent.offsetLeft, y: f.offsetTop + f.offsetParent.offsetTop,"
            " width: f.offsetWidth, height: f.offsetHeight, ratio: window.devicePixelRatio };");
    ASSERT_TRUE(box.is_object()) << session.program_log();
    ASSERT_EQ(box["ratio"], 1);
    const auto window = session.window_rect(pet->id);
    ASSERT_TRUE(window.has_value());
    const Area area{window->x + box["x"].get<int>() - 30, window->y + box["y"].get<int>() - 30,
                    box["width"].get<int>() + 60, box["height"].get<int>() + 36};
    std::this_thread::sleep_for(1500ms);  // the outline of the figure as drawn now, told

    // The figure breathes, and the cut follows each breath step: a look taken as a step
    // is drawn may see the step before its cut, so the best of a few looks counts.
    const auto look_at_rest = [&](const std::string& name) {
        std::optional<Looks> best;
        for (int i = 0; i < 3; ++i) {
            const auto seen = look(area, name + "-" + std::to_string(i) + ".png");
            if (seen && (!best || seen->other < best->other)) best = seen;
            std::this_thread::sleep_for(400ms);
        }
        return best;
    };
    const auto rest = look_at_rest("pet-outline-at-rest-without-compositor");
    ASSERT_TRUE(rest.has_value()) << "no screenshot: ImageMagick missing";

    // A wave, chosen from the pet's own menu: the figure swings about its feet.
    const std::string open_menu = "DISPLAY=" + session.display() + " xdotool mousemove " +
                                  std::to_string(area.x + area.width / 2) + " " +
                                  std::to_string(area.y + area.height / 2) + " click 3";
    ASSERT_EQ(std::system(open_menu.c_str()), 0);
    ASSERT_TRUE(session.wait_until(
        [&] { return session.program_log().find("stage=native-state-swapped open=true") != std::string::npos; }, 10s))
        << session.program_log();
    ASSERT_EQ(ask("const wave = [...document.querySelectorAll('.pet-skill-menu button')]"
                  ".find((b) => b.textContent.includes('Wave'));"
                  "if (!wave) return false; wave.click(); return true;"),
              true);
    ASSERT_TRUE(session.wait_until(
        [&] { return ask("return document.querySelector('.pet-stage').getAttribute('data-skill');") == "wave"; }, 5s));
    std::this_thread::sleep_for(300ms);
    std::vector<Looks> waving;
    for (int i = 0; i < 6; ++i) {
        const auto seen = look(area, "pet-outline-waving-without-compositor-" + std::to_string(i) + ".png");
        ASSERT_TRUE(seen.has_value());
        waving.push_back(*seen);
        std::this_thread::sleep_for(70ms);
    }
    ASSERT_TRUE(session.wait_until(
        [&] { return ask("return document.querySelector('.pet-stage').getAttribute('data-skill');").is_null(); }, 15s));
    std::this_thread::sleep_for(500ms);  // the outline at rest, told again
    const auto after_wave = look_at_rest("pet-outline-after-a-wave-without-compositor");
    ASSERT_TRUE(after_wave.has_value());

    // The composited look: the window whole, blended over the desktop.
    e2e::Compositor compositor(session);
    ASSERT_TRUE(session.wait_until([&] { return !shaped(pet->id); }, 10s)) << "the window stayed cut";
    // The page draws afresh for the compositor; its figure shows once it has.
    std::optional<Looks> composited;
    EXPECT_TRUE(session.wait_until(
        [&] {
            composited = look(area, "pet-outline-at-rest-with-compositor.png");
            return composited && composited->figure > 10000;
        },
        20s));
    ASSERT_TRUE(composited.has_value());

    std::cout << "composited " << *composited << "\nat rest " << *rest << "\nafter a wave " << *after_wave << "\n";
    for (const auto& seen : waving) std::cout << "waving " << seen << "\n";
    // At rest the cut shows nearly as much of the figure as the compositor does (its round
    // sides are not cut flat; the cut lies a few pixels inside the figure's blended edge).
    const int figure = composited->figure;
    ASSERT_GT(figure, 10000) << "the composited figure: " << *composited;
    EXPECT_NEAR(rest->figure, figure, figure * 0.06) << *rest;
    EXPECT_NEAR(after_wave->figure, figure, figure * 0.06) << *after_wave;
    // The cut keeps only pixels the figure covers whole: nothing dark stands around it, at
    // rest or after a wave (a cut of every cell the figure touched showed some 1,000
    // pixels of black and brown fringe along the outline).
    EXPECT_LE(rest->other, 40) << *rest;
    EXPECT_LE(after_wave->other, 40) << *after_wave;
    // The cut is drawn on cells of about three pixels: while the figure swings, at most a
    // line two pixels wide along the outline may lag behind it.
    const int fringe = static_cast<int>(2 * 3.1416 * box["width"].get<int>());
    // While it swings the cut goes with it: the figure whole, and no fringe where it was.
    for (const auto& seen : waving) {
        EXPECT_NEAR(seen.figure, figure, figure * 0.1) << seen;
        EXPECT_LE(seen.other, composited->other + fringe) << seen;
    }
}

#endif

}  // namespace
