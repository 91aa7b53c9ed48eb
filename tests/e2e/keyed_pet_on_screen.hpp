#pragma once
// The keyed pet clip as the screen shows it: a settled user whose pet plays the clip,
// where the pet page lays the clip's picture out, and the colours of a screenshot.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "keyed_clip.hpp"
#include "script_folder.hpp"
#include "x_session.hpp"

namespace e2e {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// How far apart two colours are, channel by channel.
inline int distance(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// A pixel of a PNG screenshot; far from every colour when it cannot be read.
inline Rgb pixel_at(const XSession& session, const std::filesystem::path& shot, int x, int y) {
    const auto text = session.run_on_display("convert '" + shot.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
                                             std::to_string(y) + " -depth 8 txt:-");
    static const std::regex colour(R"(#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2}))");
    std::smatch m;
    if (!std::regex_search(text, m, colour)) return Rgb{-1000, -1000, -1000};
    return Rgb{std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16), std::stoi(m[3], nullptr, 16)};
}

// A user past the first start whose active pet "p1" plays the keyed clip; false when
// ffmpeg could not make it.
inline bool settle_keyed_pet(const std::filesystem::path& home) {
    const auto data = home / ".local/share/com.pemblynook.zorvy";
    const auto videos = data / "pets" / "p1" / "keyed-videos";
    std::filesystem::create_directories(videos);
    const auto keyed = videos / "01-idle.webm";
    if (!make_keyed_clip(home, keyed)) return false;
    const nlohmann::json settings = {
        {"petEnabled", true},
        {"activePetId", "p1"},
        {"localeInitialized", true},
        {"launchAtStartupMigrationVersion", 1},
        {"pets", nlohmann::json::array({{{"id", "p1"}, {"name", "Pip"}, {"generatedVideoPaths", {keyed.string()}}}})}};
    std::ofstream(data / "settings.json") << settings.dump();
    return true;
}

// The keyed clip's picture as the pet window shows it, in root coordinates.
struct ShownClip {
    std::string window_id;
    XRect window;
    double left = 0;
    double top = 0;
    double side = 0;
    // What went wrong on the way; empty when the clip shows.
    std::string failure;

    // A few clip pixels in from each corner: keyed out.
    std::vector<std::pair<int, int>> keyed_corners() const {
        const double in = side * 4 / 64;
        std::vector<std::pair<int, int>> out;
        for (const auto& [x, y] :
             {std::pair{left + in, top + in}, std::pair{left + side - in, top + in},
              std::pair{left + in, top + side - in}, std::pair{left + side - in, top + side - in}}) {
            out.emplace_back(static_cast<int>(x), static_cast<int>(y));
        }
        return out;
    }
    // The red figure's middle.
    std::pair<int, int> centre() const { return {static_cast<int>(left + side / 2), static_cast<int>(top + side / 2)}; }
};

// Starts the program for a settled keyed pet (settle_keyed_pet) with the harness's
// scripts in `scripts`, and answers where the clip shows once a frame is decoded.
inline ShownClip start_keyed_pet(XSession& session, const ScriptFolder& scripts) {
    using namespace std::chrono_literals;
    ShownClip clip;
    const auto failed = [&](std::string why) {
        clip.failure = std::move(why);
        return clip;
    };
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    if (!session.start_program({"--autostart"})) return failed("the program did not start");
    const auto pet = session.wait_for_viewable("pet", 40s);
    if (!pet) return failed("the pet window did not show\n" + session.program_log());
    clip.window_id = pet->id;
    scripts.request("video", "pet", R"(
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
    if (!session.wait_until([&] { return std::filesystem::exists(scripts.result_path("video")); }, 30s)) {
        return failed("the pet page did not answer\n" + session.program_log());
    }
    const auto answer = nlohmann::json::parse(scripts.result("video"), nullptr, false);
    if (!answer.is_object() || !answer.contains("ok") || answer["ok"].contains("timeout")) {
        return failed("no frame of the clip: " + answer.dump() + "\n" + session.program_log());
    }
    const auto& box = answer["ok"];
    if (box["ratio"] != 1 || !(box["width"].get<double>() > 32.0)) return failed("the clip shows as " + box.dump());
    const auto window = session.window_rect(pet->id);
    if (!window) return failed("the pet window's place could not be read");
    clip.window = *window;
    clip.left = window->x + box["left"].get<double>();
    clip.top = window->y + box["top"].get<double>();
    clip.side = box["width"].get<double>();
    return clip;
}

}  // namespace e2e
