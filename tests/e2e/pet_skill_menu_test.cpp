// The pet's skill menu on a real X display: a right click on the pet opens it above
// the pet, the window then takes a click beside the menu (which closes it and takes it
// off the screen) while a closed menu leaves those clicks to the desktop, and the away
// skill chosen from the menu takes the pet off the desktop. The pet takes clicks only
// where it shows: a click on a keyed-out corner of its stage reaches the window below.
#include <gtest/gtest.h>

#include <optional>

#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>
#include "compositor.hpp"
#include "keyed_clip.hpp"
#include "window_manager.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;

struct Point {
    int x = 0;
    int y = 0;
};

class PetSkillMenu : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        if (!std::filesystem::exists("/usr/bin/picom") || !std::filesystem::exists("/usr/bin/xdotool")) {
            GTEST_SKIP() << "picom or xdotool missing (scripts/install-deps.sh installs them)";
        }
        // The menu's trace lines tell the test when it opened and closed.
        session.add_environment("PEMBLY_TRACE_SKILL_MENU=1");
        session.run_on_display("xsetroot -solid '#3366cc'");
        compositor.emplace(session);
        const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
        std::filesystem::create_directories(data);
        std::ofstream(data / "settings.json")
            << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip","species":"dog"}],"localeInitialized":true,)"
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
    // Where the window stands once it has stopped moving, or nothing in time.
    std::optional<Point> resting_origin(const std::string& id) const {
        std::optional<Point> origin;
        const bool resting = session.wait_until(
            [&] {
                auto before = window_origin(id);
                std::this_thread::sleep_for(300ms);
                origin = window_origin(id);
                return before && origin && before->x == origin->x && before->y == origin->y;
            },
            10s);
        return resting ? origin : std::nullopt;
    }
    std::string pixel(Point at) const {
        const auto text = session.run_on_display("import -window root -crop 1x1+" + std::to_string(at.x) + "+" +
                                                 std::to_string(at.y) + " txt:-");
        static const std::regex colour(R"(#([0-9A-Fa-f]{6}))");
        std::smatch match;
        return std::regex_search(text, match, colour) ? "#" + std::string(match[1]) : text;
    }
    void click(Point at, int button) const {
        session.run_on_display("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click " +
                               std::to_string(button));
    }

    e2e::XSession session;
    std::optional<e2e::Compositor> compositor;
    std::filesystem::path settings_file;
};

TEST_F(PetSkillMenu, OpensOnARightClickClosesOnAClickBesideItAndSendsThePetAway) {
    ASSERT_TRUE(session.start_program({"--autostart"}));
    auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    // The window comes to rest at its saved place first.
    const auto origin = resting_origin(pet->id);
    ASSERT_TRUE(origin.has_value());
    std::this_thread::sleep_for(1000ms);
    // The stage stands at (116, 340) in the window, 292 square; the menu stands above it
    // with its last row ("Go exploring") just above the stage.
    const Point body{origin->x + 116 + 146, origin->y + 340 + 200};
    const Point beside{origin->x + 20, origin->y + 20};
    const Point menu_area{origin->x + 116 + 40, origin->y + 340 - 20};
    const Point explore_row{origin->x + 116 + 74, origin->y + 340 - 31};
    const std::string desktop = pixel(Point{origin->x - 20, origin->y + 20});
    ASSERT_EQ(pixel(menu_area), desktop) << "nothing above the pet before the menu opens";

    click(body, 3);
    ASSERT_TRUE(session.wait_for_log("stage=native-state-swapped open=true", 10s))
        << "a right click on the pet opens the menu\n"
        << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return pixel(menu_area) != desktop; }, 10s)) << "the menu is drawn";
    const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "pet-skill-menu.png";
    std::filesystem::create_directories(shot.parent_path());
    session.run_on_display("import -window root '" + shot.string() + "'");

    // Open, the window takes the click beside the menu, which closes it.
    click(beside, 1);
    ASSERT_TRUE(session.wait_for_log("stage=native-state-swapped open=false", 10s)) << session.program_log();
    // Closed, the menu leaves the screen: the desktop shows where it stood. (The wait
    // allows for the compositor's repaint, which lags under load.)
    EXPECT_TRUE(session.wait_until([&] { return pixel(menu_area) == desktop; }, 5s))
        << "the closed menu stays on the screen, " << pixel(menu_area) << " where the desktop is " << desktop;
    // A click there goes to the desktop and opens nothing.
    click(beside, 1);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(session.log_count("stage=native-state-swapped open="), 2u);

    // Choosing the away skill sends the pet off the desktop.
    click(body, 3);
    ASSERT_TRUE(
        session.wait_until([&] { return session.log_count("stage=native-state-swapped open=true") == 2; }, 10s));
    ASSERT_TRUE(session.wait_until([&] { return pixel(menu_area) != desktop; }, 10s));
    click(explore_row, 1);
    EXPECT_TRUE(session.wait_until(
        [&] {
            auto now = session.window_labelled("pet");
            return now && !now->viewable;
        },
        10s))
        << "the pet went away\n"
        << session.program_log();
    EXPECT_TRUE(session.log_has("window `pet` invoked `begin_pet_skill_away`: ok"));
}

// The open menu moves with the keyboard as a desktop menu does: it opens on its first
// item, Up from there wraps to the last ("Go exploring"), and Enter chooses it.
TEST_F(PetSkillMenu, TheOpenMenuMovesAndChoosesWithTheKeyboard) {
    ASSERT_TRUE(session.start_program({"--autostart"}));
    auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    const auto origin = resting_origin(pet->id);
    ASSERT_TRUE(origin.has_value());
    std::this_thread::sleep_for(1000ms);
    const Point body{origin->x + 116 + 146, origin->y + 340 + 200};
    click(body, 3);
    ASSERT_TRUE(session.wait_for_log("stage=native-state-swapped open=true", 10s)) << session.program_log();
    std::this_thread::sleep_for(500ms);
    session.run_on_display("xdotool key Down Home Up Return");
    EXPECT_TRUE(session.wait_for_log("window `pet` invoked `begin_pet_skill_away`: ok", 10s))
        << "Enter on the last item sends the pet away\n"
        << session.program_log();
    EXPECT_TRUE(session.wait_for_log("stage=native-state-swapped open=false", 10s)) << session.program_log();
}

// The open menu goes as any menu does: on Escape, on a click on the bare desktop and on
// a click on another program's window. Every close hands the window its compact input
// region back, which the window reads back as the region it was given.
TEST_F(PetSkillMenu, EscapeAClickOnTheDesktopOrOnAnotherWindowClosesTheMenu) {
    if (!std::filesystem::exists("/usr/bin/openbox") || !std::filesystem::exists("/usr/bin/xev")) {
        GTEST_SKIP() << "openbox or xev missing (scripts/install-deps.sh installs them)";
    }
    e2e::WindowManager window_manager(session);
    ASSERT_TRUE(window_manager.wait_until_managing(10s));
    // Another program's window, well away from the pet.
    const int quiet = ::open("/dev/null", O_WRONLY);
    const pid_t other = e2e::spawn_process(
        {"/usr/bin/xev", "-geometry", "160x160+20+20"},
        {"DISPLAY=" + session.display(), "HOME=" + session.home().string(), "PATH=/usr/bin:/bin"}, quiet, quiet);
    ::close(quiet);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(session.start_program({"--autostart"}));
    auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    const auto origin = resting_origin(pet->id);
    ASSERT_TRUE(origin.has_value());
    std::this_thread::sleep_for(1000ms);
    const Point body{origin->x + 116 + 146, origin->y + 340 + 200};
    const Point desktop{origin->x - 60, origin->y + 200};
    const Point other_window{100, 100};
    // A press held as long as a person holds one.
    auto press = [&](Point at) {
        session.run_on_display("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                               " mousedown 1 sleep 0.15 mouseup 1");
    };
    auto open_menu = [&](std::size_t nth) {
        click(body, 3);
        return session.wait_until([&] { return session.log_count("stage=native-state-swapped open=true") == nth; },
                                  10s);
    };
    auto closed = [&](std::size_t nth) {
        return session.wait_until([&] { return session.log_count("stage=native-state-swapped open=false") == nth; },
                                  10s);
    };

    // The other window has the keyboard; the menu takes it while open and, closed by
    // Escape or by a click on the desktop, gives it back.
    std::string typing_window;
    ASSERT_TRUE(session.wait_until(
        [&] {
            typing_window = session.run_on_display("xdotool search --onlyvisible --name '^Event Tester$'");
            typing_window = typing_window.substr(0, typing_window.find('\n'));
            return !typing_window.empty() &&
                   e2e::run_quietly("DISPLAY=" + session.display() + " xdotool windowactivate --sync " + typing_window);
        },
        10s));
    auto active = [&] {
        auto id = session.run_on_display("xdotool getactivewindow");
        return id.substr(0, id.find('\n'));
    };
    auto keyboard_back = [&] { return session.wait_until([&] { return active() == typing_window; }, 5s); };
    ASSERT_TRUE(keyboard_back());

    ASSERT_TRUE(open_menu(1)) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return active() != typing_window; }, 5s)) << "the open menu holds the keys";
    session.run_on_display("xdotool key Escape");
    EXPECT_TRUE(closed(1)) << "Escape closes the menu\n" << session.program_log();
    EXPECT_TRUE(keyboard_back()) << "after Escape the keyboard is with " << active() << ", not " << typing_window;

    ASSERT_TRUE(open_menu(2)) << session.program_log();
    press(desktop);
    EXPECT_TRUE(closed(2)) << "a click on the desktop closes the menu\n" << session.program_log();
    EXPECT_TRUE(keyboard_back()) << "after a click on the desktop the keyboard is with " << active() << ", not "
                                 << typing_window;

    ASSERT_TRUE(open_menu(3)) << session.program_log();
    press(other_window);
    EXPECT_TRUE(closed(3)) << "a click on another window closes the menu\n" << session.program_log();
    // (What the screen shows where the menu was is left to the compositor's repaint, as
    // in the test above.)
    const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "pet-skill-menu-dismissed.png";
    std::filesystem::create_directories(shot.parent_path());
    session.run_on_display("import -window root '" + shot.string() + "'");

    // And the menu still opens from the pet after all that.
    EXPECT_TRUE(open_menu(4)) << session.program_log();
    EXPECT_EQ(session.log_count("menu region verification failed"), 0u) << session.program_log();
    EXPECT_EQ(session.log_count("the skill menu could not take the focus"), 0u) << session.program_log();
    ::kill(other, SIGTERM);
    ::waitpid(other, nullptr, 0);
}

TEST_F(PetSkillMenu, AClickOnAKeyedOutCornerReachesTheWindowBelowAndOneOnThePetOpensTheMenu) {
    if (!std::filesystem::exists("/usr/bin/ffmpeg") || !std::filesystem::exists("/usr/bin/openbox") ||
        !std::filesystem::exists("/usr/bin/xev")) {
        GTEST_SKIP() << "ffmpeg, openbox or xev missing (scripts/install-deps.sh installs them)";
    }
    e2e::WindowManager window_manager(session);
    ASSERT_TRUE(window_manager.wait_until_managing(10s));
    // The pet plays a keyed clip: a red square in the middle of a keyed-out (transparent) frame.
    const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
    const auto videos = data / "pets" / "p1" / "keyed-videos";
    std::filesystem::create_directories(videos);
    const auto keyed = videos / "01-idle.webm";
    ASSERT_TRUE(e2e::make_keyed_clip(session.home(), keyed));
    std::ofstream(settings_file) << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip","species":"dog",)"
                                 << R"("generatedVideoPaths":[")" << keyed.string() << R"("]}],"localeInitialized":true,)"
                                 << R"("launchAtStartupMigrationVersion":1})";

    ASSERT_TRUE(session.start_program({"--autostart"}));
    auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    const auto origin = resting_origin(pet->id);
    ASSERT_TRUE(origin.has_value());
    // The clip fills the 292 square stage at (116, 340) of the window; its outer quarter is keyed out.
    const Point corner{origin->x + 116 + 24, origin->y + 340 + 24};
    const Point body{origin->x + 116 + 146, origin->y + 340 + 146};

    // A window of another program lies below the corner and reports the clicks it gets.
    const auto clicks_file = session.home() / "below-clicks.txt";
    const int out = ::open(clicks_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    const pid_t below = e2e::spawn_process(
        {"/usr/bin/xev", "-geometry", "150x150+" + std::to_string(corner.x - 60) + "+" + std::to_string(corner.y - 60),
         "-event", "button"},
        {"DISPLAY=" + session.display(), "HOME=" + session.home().string(), "PATH=/usr/bin:/bin"}, out, out);
    ::close(out);
    ASSERT_GT(below, 0);
    const auto below_clicked = [&] {
        std::ifstream in(clicks_file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("ButtonPress") != std::string::npos;
    };

    // Once the page has read the clip's outline, the corner is no longer the pet's.
    const auto pointer_window = [&](Point at) {
        session.run_on_display("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y));
        const auto text = session.run_on_display("xdotool getmouselocation --shell");
        static const std::regex window(R"(WINDOW=(\d+))");
        std::smatch match;
        return std::regex_search(text, match, window) ? std::string(match[1]) : "";
    };
    // The window below is on screen before it is clicked.
    EXPECT_TRUE(session.wait_until(
        [&] { return !session.run_on_display("xdotool search --onlyvisible --name '^Event Tester$'").empty(); }, 20s));
    // (A window manager's frame around the pet answers for the body, so the two are told
    // apart rather than compared with the pet's own window.)
    // The corner must stay so for a moment: while the pet settles in, which window the
    // pointer finds there can still change.
    const auto corner_not_the_pets = [&] { return pointer_window(corner) != pointer_window(body); };
    EXPECT_TRUE(session.wait_until(
        [&] {
            if (!corner_not_the_pets()) return false;
            std::this_thread::sleep_for(500ms);
            return corner_not_the_pets();
        },
        20s))
        << session.program_log();
    const auto shot = std::filesystem::path(PEMBLY_ARTIFACTS_DIR) / "pet-outline-over-a-window.png";
    std::filesystem::create_directories(shot.parent_path());
    session.run_on_display("import -window root '" + shot.string() + "'");

    const std::string before_click = pointer_window(corner) + " and " + pointer_window(body);
    click(corner, 1);
    EXPECT_TRUE(session.wait_until(below_clicked, 5s))
        << "the click in the keyed-out corner reached the window below (the windows under the corner and the body: "
        << before_click << " before the click, " << pointer_window(corner) << " and " << pointer_window(body)
        << " after)\n"
        << session.program_log();
    std::this_thread::sleep_for(1000ms);
    EXPECT_FALSE(session.log_has("stage=native-state-swapped open=true")) << "and opened no menu";

    click(body, 1);
    EXPECT_TRUE(session.wait_for_log("stage=native-state-swapped open=true", 10s))
        << "a click on the pet opens its menu\n"
        << session.program_log();
    ::kill(below, SIGTERM);
    ::waitpid(below, nullptr, 0);
}

}  // namespace
