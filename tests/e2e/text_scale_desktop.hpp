#pragma once
// The real program with a pet on a 1920x1080 openbox desktop whose text is drawn
// `scale` times larger (GDK_DPI_SCALE, as Xft.dpi or gtk-xft-dpi would), with the
// harness's script folder to look into its pages. Openbox keeps no panel: the work
// area is the whole screen.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "script_folder.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace e2e {

inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

// "1.25" for 1.25: the scale as the environment and the screenshots' names spell it.
inline std::string text_scale_word(double scale) {
    std::ostringstream word;
    word << scale;
    return word.str();
}

// "Percent125" for 1.25, a name GoogleTest takes for a case.
inline std::string text_scale_case_name(double scale) {
    return "Percent" + std::to_string(static_cast<int>(std::lround(scale * 100)));
}

class TextScaleDesktop {
public:
    explicit TextScaleDesktop(double scale) : scale_(scale) {}

    // The pet's saved place (its stage's top-left corner) to start from; the program's own
    // choice without one.
    void save_pet_place(int x, int y) { saved_place_ = {x, y}; }
    // More members of the settings and of the pet's profile, as JSON members:
    // R"("wellnessEnabled":true)".
    void add_settings(const std::string& members) { more_settings_ += "," + members; }
    void add_to_pet(const std::string& members) { more_of_pet_ += "," + members; }

    // Starts the window manager and the program with its pet (`args`: as at log-in, the
    // main window left closed); the reason in `skip` when a tool of the desktop is missing.
    ::testing::AssertionResult start(std::string& skip, const std::vector<std::string>& args = {"--autostart"}) {
        if (!session.ready()) {
            skip = "Xvfb could not be started";
            return ::testing::AssertionSuccess();
        }
        for (const char* tool : {"/usr/bin/openbox", "/usr/bin/import", "/usr/bin/convert"}) {
            if (!std::filesystem::exists(tool)) {
                skip = std::string(tool) + " is missing (scripts/install-deps.sh installs it)";
                return ::testing::AssertionSuccess();
            }
        }
        session.run_on_display("xsetroot -solid '#3366cc'");
        window_manager_.emplace(session);
        if (!window_manager_->wait_until_managing(std::chrono::seconds(10))) {
            return ::testing::AssertionFailure() << "openbox did not take the screen";
        }
        std::filesystem::create_directories(data_folder());
        std::ofstream(data_folder() / "settings.json")
            << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip","species":"dog")" << more_of_pet_
            << R"(}],"localeInitialized":true,)"
            << R"("locale":"en","onboardingEligible":false,"launchAtStartupMigrationVersion":1)"
            << (saved_place_ ? R"(,"petPosition":{"x":)" + std::to_string(saved_place_->first) + R"(,"y":)" +
                                   std::to_string(saved_place_->second) + "}"
                             : std::string())
            << more_settings_ << "}";
        session.add_environment("GDK_DPI_SCALE=" + text_scale_word(scale_));
        session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
        if (!session.start_program(args)) return ::testing::AssertionFailure() << "the program did not start";
        pet = session.wait_for_viewable("pet", std::chrono::seconds(40));
        if (!pet) return ::testing::AssertionFailure() << "no pet\n" << session.program_log();
        if (!session.wait_for_log("window `pet` invoked `set_pet_hint_input_regions`", std::chrono::seconds(20))) {
            return ::testing::AssertionFailure() << "the pet told no outline\n" << session.program_log();
        }
        return ::testing::AssertionSuccess();
    }

    // Runs `script` in `window`'s page and answers its result: {"ok": ...}, {"error": ...},
    // or null when none came in time.
    nlohmann::json evaluate(const std::string& name, const std::string& window, const std::string& script,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        scripts.request(name, window, script);
        if (!session.wait_until([&] { return std::filesystem::exists(scripts.result_path(name)); }, limit)) {
            return nullptr;
        }
        // The result file appears by rename, so it is whole once it exists.
        return nlohmann::json::parse(scripts.result(name), nullptr, false);
    }

    // Whether the rectangle lies on the screen, the work area here.
    static bool on_the_screen(const XRect& r) {
        return r.x >= 0 && r.y >= 0 && r.x + r.width <= kScreenWidth && r.y + r.height <= kScreenHeight;
    }

    std::filesystem::path screenshot_path(const std::string& what) const {
        const auto shot =
            std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / (what + "-text-scale-" + text_scale_word(scale_) + ".png");
        std::filesystem::create_directories(shot.parent_path());
        return shot;
    }

    std::filesystem::path data_folder() const { return session.home() / ".local/share/com.pemblynook.zorvy"; }
    double scale() const { return scale_; }

    XSession session;
    ScriptFolder scripts{session.home() / "e2e-scripts"};
    std::optional<XWindow> pet;

private:
    double scale_;
    std::optional<std::pair<int, int>> saved_place_;
    std::string more_settings_;
    std::string more_of_pet_;
    std::optional<WindowManager> window_manager_;
};

}  // namespace e2e
