// What a new user meets when the program starts: the main window comes up filled, not
// as an empty frame over the desktop, fits the screen at any scale, and stays where
// the desktop put it without that place being saved as the user's.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "keyed_pet_on_screen.hpp"
#include "session_desktop.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The desktop's colour: without a compositor, an empty window shows it.
const e2e::Rgb kDesktop{0x33, 0x66, 0xcc};

std::optional<Json> saved_position(const e2e::XSession& session) {
    std::ifstream in(session.home() / ".local/share/com.pemblynook.zorvy/settings.json");
    const Json settings = Json::parse(in, nullptr, false);
    if (!settings.is_object() || !settings.contains("mainWindowPosition") || settings["mainWindowPosition"].is_null()) {
        return std::nullopt;
    }
    return settings["mainWindowPosition"];
}

// The pet's saved stage point, or nothing.
std::optional<Json> saved_pet_place(const e2e::XSession& session) {
    std::ifstream in(session.home() / ".local/share/com.pemblynook.zorvy/settings.json");
    const Json settings = Json::parse(in, nullptr, false);
    if (!settings.is_object() || !settings.contains("petPosition") || settings["petPosition"].is_null()) {
        return std::nullopt;
    }
    return settings["petPosition"];
}

// The smallest size the window asks the window manager for, in the server's pixels.
std::optional<std::pair<int, int>> minimum_size(const e2e::XSession& session, const std::string& id) {
    static const std::regex minimum(R"(program specified minimum size: (\d+) by (\d+))");
    const auto hints = session.run_on_display("xprop -id " + id + " WM_NORMAL_HINTS");
    std::smatch m;
    if (!std::regex_search(hints, m, minimum)) return std::nullopt;
    return std::pair{std::stoi(m[1]), std::stoi(m[2])};
}

// The window manager's frame around the window: the top-level window holding it.
std::optional<e2e::XRect> frame_of(const e2e::XSession& session, const std::string& id) {
    static const std::regex parent(R"(Parent window id: (0x[0-9a-f]+))");
    std::string child = id;
    for (int depth = 0; depth < 8; ++depth) {
        const auto tree = session.run_on_display("xwininfo -children -id " + child);
        std::smatch m;
        if (!std::regex_search(tree, m, parent)) return std::nullopt;
        if (tree.find(std::string(m[1]) + " (the root window)") != std::string::npos) return session.window_rect(child);
        child = m[1];
    }
    return std::nullopt;
}

class MainWindowStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (!fs::exists("/usr/bin/openbox") || !fs::exists("/usr/bin/xwd") || !fs::exists("/usr/bin/xdotool")) {
            GTEST_SKIP() << "openbox, xwd or xdotool missing (scripts/install-deps.sh installs them)";
        }
        session.run_on_display("xsetroot -solid '#3366cc'");
        window_manager.emplace(session);
        ASSERT_TRUE(window_manager->wait_until_managing(10s));
    }

    e2e::XSession session;
    std::optional<e2e::WindowManager> window_manager;
};

// At GDK_SCALE=2 on a 1080-line screen the configured 1100 x 720 window would be
// 2200 x 1440 pixels, its smallest size 1720 x 1360: taller than the screen.
TEST_F(MainWindowStart, AtScaleTwoTheWindowFitsTheScreenAndOnlyTheUsersPlaceIsSaved) {
    session.add_environment("GDK_SCALE=2");
    ASSERT_TRUE(session.start_program({}));
    const auto main = session.wait_for_viewable("main", 40s);
    ASSERT_TRUE(main.has_value()) << session.program_log();
    std::this_thread::sleep_for(2s);  // placed, framed and settled

    const auto rect = session.window_rect(main->id);
    const auto frame = frame_of(session, main->id);
    const auto least = minimum_size(session, main->id);
    ASSERT_TRUE(rect && frame && least) << session.program_log();
    std::cout << "main window " << *rect << " in a frame of " << *frame << ", smallest " << least->first << "x"
              << least->second << "\n";
    EXPECT_LE(least->first, 1920);
    EXPECT_LE(least->second, 1080);
    EXPECT_GE(frame->x, 0);
    EXPECT_GE(frame->y, 0);
    EXPECT_LE(frame->x + frame->width, 1920) << *frame;
    EXPECT_LE(frame->y + frame->height, 1080) << *frame;
    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / "main-window-scale-2.png";
    fs::create_directories(shot.parent_path());
    (void)e2e::run_quietly("DISPLAY=" + session.display() + " import -window root '" + shot.string() + "'");

    // Nobody moved it: where the desktop put it is not the user's place.
    EXPECT_EQ(saved_position(session), std::nullopt);

    // The user drags it somewhere else: that place is saved.
    ASSERT_TRUE(e2e::run_quietly("DISPLAY=" + session.display() + " xdotool windowmove " + main->id + " 40 60"));
    EXPECT_TRUE(session.wait_until([&] { return saved_position(session).has_value(); }, 10s)) << session.program_log();
}

// The window is filled from the moment it maps: never the desktop through an empty
// frame, also while the program is too busy to draw (a slow start-up). A stopped
// program stands for the busy one, and a window passing over the main window leaves
// whatever the X server puts back there.
TEST_F(MainWindowStart, TheWindowIsNeverAnEmptyFrameWhileTheProgramIsBusy) {
    if (!fs::exists("/usr/bin/xrefresh")) GTEST_SKIP() << "xrefresh is not installed";
    ASSERT_TRUE(session.start_program({}));
    std::optional<e2e::XWindow> main;
    ASSERT_TRUE(session.wait_until(
        [&] {
            main = session.window_labelled("main");
            return main && main->viewable;
        },
        40s))
        << session.program_log();
    const auto shots = fs::path(PEMBLY_ARTIFACTS_DIR);
    fs::create_directories(shots);
    const auto seen_at = [&](const fs::path& png, int x, int y) { return e2e::pixel_at(session, png, x, y); };
    // As it comes up.
    for (int shot = 0; shot < 6; ++shot) {
        const auto png = shot == 0 ? shots / "main-window-first-frame.png" : session.home() / "frame.png";
        if (!session.screenshot(main->id, png)) continue;
        const auto rect = session.window_rect(main->id);
        ASSERT_TRUE(rect.has_value());
        const e2e::Rgb seen = seen_at(png, rect->width / 2, rect->height / 2);
        EXPECT_GT(distance(seen, kDesktop), 24) << "shot " << shot << " shows the desktop through the window";
        std::this_thread::sleep_for(150ms);
    }

    // Busy: the program draws nothing, so only the server can fill the window again.
    const auto rect = session.window_rect(main->id);
    ASSERT_TRUE(rect.has_value());
    ASSERT_EQ(::kill(session.program_pid(), SIGSTOP), 0);
    const std::string over = std::to_string(rect->width) + "x" + std::to_string(rect->height) + "+" +
                             std::to_string(rect->x) + "+" + std::to_string(rect->y);
    const bool refreshed =
        e2e::run_quietly("DISPLAY=" + session.display() + " xrefresh -solid '#ff0000' -geometry " + over);
    const auto busy = shots / "main-window-while-busy.png";
    const bool shot = e2e::run_quietly("DISPLAY=" + session.display() + " import -window root '" + busy.string() + "'");
    ::kill(session.program_pid(), SIGCONT);
    ASSERT_TRUE(refreshed && shot);
    const e2e::Rgb paper{0xfb, 0xf7, 0xf1};
    for (const auto& [x, y] :
         {std::pair{rect->x + rect->width / 2, rect->y + rect->height / 2}, std::pair{rect->x + 24, rect->y + 24}}) {
        const e2e::Rgb seen = seen_at(busy, x, y);
        EXPECT_LE(distance(seen, paper), 8) << "at (" << x << ", " << y << ") the busy window shows " << seen;
    }
}

// Every way out of the program, then a new start: the window comes back where the user
// put it, and settings.json still holds that place. Hiding a window used to make the
// toolkit report the centred place it would map a new window at, and a move seen on the
// way out wrote it.
enum class WayOut { CloseThenTrayExit, CtrlQ, TrayExit, Sigterm };

std::string way_out_name(const ::testing::TestParamInfo<WayOut>& info) {
    switch (info.param) {
        case WayOut::CloseThenTrayExit: return "CloseThenTrayExit";
        case WayOut::CtrlQ: return "CtrlQ";
        case WayOut::TrayExit: return "TrayExit";
        case WayOut::Sigterm: return "Sigterm";
    }
    return "unknown";
}

class MainWindowPlaceAcrossRestarts : public MainWindowStart, public ::testing::WithParamInterface<WayOut> {
protected:
    void SetUp() override {
        MainWindowStart::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* program : {"/usr/bin/xfce4-panel", "/usr/bin/dbus-daemon", "/usr/bin/gdbus"}) {
            if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
        }
        bus.emplace(session.home(), session.display());
        ASSERT_TRUE(bus->ready());
        panel.emplace(session.home(), session.display(), *bus);
        ASSERT_TRUE(panel->wait_until_hosting(30s)) << panel->log();
        session.add_environment(bus->environment_variable());
    }

    bool click_tray_item(const std::string& label) { return e2e::click_tray_item(session, *bus, label); }

    bool key_to(const std::string& window_id, const std::string& keys) {
        return e2e::run_quietly("DISPLAY=" + session.display() + " xdotool windowactivate --sync " + window_id +
                                " key --clearmodifiers " + keys);
    }

    std::optional<e2e::SessionBus> bus;
    std::optional<e2e::XfcePanel> panel;
};

TEST_P(MainWindowPlaceAcrossRestarts, TheWindowComesBackWhereTheUserLeftIt) {
    // A user with a pet, which they drag and size too before leaving.
    const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip"}],"localeInitialized":true,)"
        << R"("launchAtStartupMigrationVersion":1})";
    ASSERT_TRUE(session.start_program({}));
    auto main = session.wait_for_viewable("main", 40s);
    ASSERT_TRUE(main.has_value()) << session.program_log();
    auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    std::this_thread::sleep_for(2s);  // placed, framed and settled

    // The pet: dragged 300 px left and 200 px up by its body, then sized to 150 %.
    const auto pet_start = session.still_rect(pet->id, 300ms, 10s);
    ASSERT_TRUE(pet_start.has_value());
    const int body_x = pet_start->x + 116 + 146;
    const int body_y = pet_start->y + 340 + 200;
    const std::string display = "DISPLAY=" + session.display() + " ";
    ASSERT_TRUE(e2e::run_quietly(display + "xdotool mousemove " + std::to_string(body_x) + " " +
                                 std::to_string(body_y) + " mousedown 1"));
    for (int step = 1; step <= 10; ++step) {
        (void)e2e::run_quietly(display + "xdotool mousemove " + std::to_string(body_x - 30 * step) + " " +
                               std::to_string(body_y - 20 * step));
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(e2e::run_quietly(display + "xdotool mouseup 1"));
    ASSERT_TRUE(session.wait_until(
        [&] {
            const auto place = saved_pet_place(session);
            return place && (*place)["x"] == pet_start->x - 300 + 116;
        },
        10s))
        << session.program_log();
    ASSERT_TRUE(click_tray_item("150%")) << session.program_log();
    std::optional<e2e::XRect> pet_placed;
    ASSERT_TRUE(session.wait_until(
        [&] {
            pet_placed = session.still_rect(pet->id, 300ms, 5s);
            return pet_placed && pet_placed->width == 612;
        },
        15s));
    std::this_thread::sleep_for(1s);
    const auto pet_saved = saved_pet_place(session);
    ASSERT_TRUE(pet_saved.has_value());
    std::cout << "pet: saved " << pet_saved->dump() << ", window " << *pet_placed << "\n";

    ASSERT_TRUE(e2e::run_quietly("DISPLAY=" + session.display() + " xdotool windowmove " + main->id + " 700 300"));
    std::optional<Json> moved;
    ASSERT_TRUE(session.wait_until(
        [&] {
            moved = saved_position(session);
            return moved && (*moved)["x"] != 410;
        },
        10s))
        << session.program_log();
    const auto placed = frame_of(session, main->id);
    ASSERT_TRUE(placed.has_value());
    std::cout << "moved: saved " << moved->dump() << ", frame " << *placed << "\n";

    switch (GetParam()) {
        case WayOut::CloseThenTrayExit:
            ASSERT_TRUE(key_to(main->id, "ctrl+w"));
            ASSERT_TRUE(session.wait_until([&] { return !session.window_labelled("main")->viewable; }, 10s));
            std::this_thread::sleep_for(1s);
            // Opened again from the tray, it comes up where it was put away.
            ASSERT_TRUE(click_tray_item("Open Pemblynook")) << session.program_log();
            ASSERT_TRUE(session.wait_for_viewable("main", 10s).has_value());
            std::this_thread::sleep_for(1s);
            if (auto reopened = frame_of(session, main->id)) {
                EXPECT_LE(std::abs(reopened->x - placed->x), 2) << *reopened << " against " << *placed;
                EXPECT_LE(std::abs(reopened->y - placed->y), 2) << *reopened << " against " << *placed;
            }
            ASSERT_TRUE(key_to(main->id, "ctrl+w"));
            ASSERT_TRUE(session.wait_until([&] { return !session.window_labelled("main")->viewable; }, 10s));
            std::this_thread::sleep_for(1s);
            ASSERT_TRUE(click_tray_item("Exit")) << session.program_log();
            break;
        case WayOut::CtrlQ: ASSERT_TRUE(key_to(main->id, "ctrl+q")); break;
        case WayOut::TrayExit: ASSERT_TRUE(click_tray_item("Exit")) << session.program_log(); break;
        case WayOut::Sigterm: ASSERT_TRUE(session.signal_program(SIGTERM)); break;
    }
    ASSERT_TRUE(session.wait_program(20s).has_value()) << session.program_log();
    EXPECT_EQ(saved_position(session), moved) << session.program_log();
    EXPECT_EQ(saved_pet_place(session), pet_saved) << "nothing but the user's places is saved";

    ASSERT_TRUE(session.start_program({}));
    main = session.wait_for_viewable("main", 40s);
    ASSERT_TRUE(main.has_value()) << session.program_log();
    std::this_thread::sleep_for(2s);
    const auto again = frame_of(session, main->id);
    ASSERT_TRUE(again.has_value());
    std::cout << "after the restart: frame " << *again << ", saved " << saved_position(session)->dump() << "\n";
    EXPECT_LE(std::abs(again->x - placed->x), 2) << *again << " against " << *placed;
    EXPECT_LE(std::abs(again->y - placed->y), 2) << *again << " against " << *placed;
    EXPECT_EQ(saved_position(session), moved);
    // The pet stands where the user left it, at the size they chose.
    pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    const auto pet_again = session.still_rect(pet->id, 300ms, 10s);
    ASSERT_TRUE(pet_again.has_value());
    std::cout << "pet after the restart: window " << *pet_again << "\n";
    EXPECT_EQ(pet_again->width, pet_placed->width);
    EXPECT_LE(std::abs(pet_again->x - pet_placed->x), 2) << *pet_again << " against " << *pet_placed;
    EXPECT_LE(std::abs(pet_again->y - pet_placed->y), 2) << *pet_again << " against " << *pet_placed;
    EXPECT_EQ(saved_pet_place(session), pet_saved);
    const auto shot = fs::path(PEMBLY_ARTIFACTS_DIR) / ("main-window-after-" + way_out_name({GetParam(), 0}) + ".png");
    fs::create_directories(shot.parent_path());
    (void)e2e::run_quietly("DISPLAY=" + session.display() + " import -window root '" + shot.string() + "'");
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, MainWindowPlaceAcrossRestarts,
                         ::testing::Values(WayOut::CloseThenTrayExit, WayOut::CtrlQ, WayOut::TrayExit, WayOut::Sigterm),
                         way_out_name);

}  // namespace
