// What a new user meets on a desktop without a browser: the sign-in offers its address
// to copy and a way out that closes its port at once; a lesson runs on the pet of this
// computer without an account; a wave on the stand-in figure moves it; the pet says why
// a double-click did not open Ask; and the main window says when the pet is out exploring.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "compositor.hpp"
#include "script_folder.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Whether something listens on the loopback port.
bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // No socket counts as nothing listening, the same answer as a refused connection.
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A closed loopback port refuses at once, so this doesn't sit in a connect timeout. On an open
    // port it makes a real connection, which the listener sees end without any data.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The program's pages, asked through the test build's script folder and clicked with
// the pointer where a control stands.
class Pages {
public:
    // Has to run before start_program, since the program receives the script folder's path through
    // its environment; the fixture's SetUp sees to that.
    explicit Pages(e2e::XSession& session) : session_(session), scripts_(session.home() / "e2e-scripts") {
        session_.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts_.path().string());
    }
    // The window's label goes with the request, so one folder serves both "main" and "pet", and
    // the shared counter keeps names unique across them. Null covers a 20 s timeout, an answer
    // without "ok" and a script that returned null, so callers compare with the exact value they
    // expect.
    Json ask(const std::string& window, const std::string& script) {
        const std::string name = "n" + std::to_string(++asked_);
        scripts_.request(name, window, script);
        if (!session_.wait_until([&] { return std::filesystem::exists(scripts_.result_path(name)); }, 20s)) return {};
        const Json answer = Json::parse(scripts_.result(name), nullptr, false);
        return answer.contains("ok") ? answer["ok"] : Json();
    }
    // The selector ends up inside single quotes in the script, so it may use double quotes but not
    // single ones. Button 1 is the left and 3 the right; a repeat of 2 makes a double-click. False
    // means that the control or window wasn't found, or that xdotool failed.
    bool click(const std::string& window, const std::string& selector, int button = 1, int repeat = 1) {
        const std::string where = "const control = document.querySelector('" + selector +
                                  "');\n"
                                  "if (!control) return null;\n"
                                  "control.scrollIntoView({ block: 'center' });\n"
                                  "const box = control.getBoundingClientRect();\n"
                                  "return { x: box.left, y: box.top, width: box.width, height: box.height };";
        // A section that fills in late (the update check's answer, say) moves what is below it:
        // the pointer goes where the control has stood still for a moment.
        Json box = ask(window, where);
        // Ends as soon as two measurements in a row are equal: tops of 400, 460, 460 stop it on
        // the second look. If the control disappears, the box turns null, which ends the loop and
        // makes the click fail. After ten looks without a match, the latest box is used.
        for (int look = 0; look < 10 && box.is_object(); ++look) {
            std::this_thread::sleep_for(300ms);
            Json again = ask(window, where);
            if (again == box) break;
            box = std::move(again);
        }
        if (!box.is_object()) return false;
        const auto target = session_.window_labelled(window);
        if (!target) return false;
        // Half the size is added before the fraction is cut off: a left edge of 10.5 and a width
        // of 41 give 31.
        const int x = static_cast<int>(box["x"].get<double>() + box["width"].get<double>() / 2);
        const int y = static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2);
        // All repeats go to the same spot, 120 ms apart, in one xdotool call; separate calls would
        // add the time of starting a process between the two halves of a double-click.
        const std::string command = "DISPLAY=" + session_.display() + " xdotool mousemove --window " + target->id +
                                    " " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                                    std::to_string(repeat) + " --delay 120 " + std::to_string(button);
        return std::system(command.c_str()) == 0;
    }
    // Gives textContent exactly as it stands in the document, including text that isn't visible,
    // or null when nothing matches the selector.
    Json text_of(const std::string& window, const std::string& selector) {
        return ask(window, "return document.querySelector('" + selector + "')?.textContent ?? null;");
    }

private:
    e2e::XSession& session_;
    e2e::ScriptFolder scripts_;
    int asked_ = 0;
};

std::filesystem::path artifact(const std::string& name) {
    const auto folder = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    // Does nothing when the folder already exists, so it can run for every picture.
    std::filesystem::create_directories(folder);
    return folder / name;
}

// GoogleTest builds a new fixture for each test, so no test shares a session with another. Pages
// keeps a reference to the session and is therefore declared after it: members are destroyed in
// reverse order, so the reference stays valid to the end.
class NewUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
#ifndef PEMBLY_E2E_HOOKS_BUILT
        GTEST_SKIP() << "needs a test build (PEMBLY_E2E_HOOKS)";
#endif
        // A skip in SetUp also keeps the test body from running, so the bodies can use `pages`
        // without checking that it is filled.
        if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
        // Filled only once the checks above have passed, and before any test starts the program,
        // which needs the variable that Pages adds.
        pages.emplace(session);
    }

    e2e::XSession session;
    std::optional<Pages> pages;
};

TEST_F(NewUser, SignInWithoutABrowserOffersItsAddressAndCancelEndsItAndClosesItsPort) {
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    const auto main = session.window_labelled("main");
    ASSERT_TRUE(main.has_value());
    // The welcome's last page offers the sign-in itself.
    const auto step = [&] {
        return pages->ask(
            "main", "return document.querySelector('[data-section=\"welcome\"]')?.getAttribute('data-step') ?? null;");
    };
    ASSERT_EQ(step(), "welcome");
    // Both steps are left through the same action, so each click is followed by a wait for the
    // next step's name before anything else is pressed.
    ASSERT_TRUE(pages->click("main", "[data-action=\"welcome-next\"]"));
    ASSERT_TRUE(session.wait_until([&] { return step() == "pet"; }, 10s));
    ASSERT_TRUE(pages->click("main", "[data-action=\"welcome-next\"]"));
    ASSERT_TRUE(session.wait_until([&] { return step() == "account"; }, 10s));
    std::this_thread::sleep_for(400ms);
    (void)session.screenshot(main->id, artifact("welcome-last-step-signs-in.png"));

    // This desktop has no browser: the address is offered to copy instead of a failure.
    ASSERT_TRUE(pages->click("main", "[data-action=\"welcome-sign-in-apple\"]")) << session.program_log();
    Json address;
    ASSERT_TRUE(session.wait_until(
        [&] {
            // Null until the field exists, so the polling goes on until there is a string; the
            // last answer stays in `address` for the checks below.
            address = pages->ask("main", "return document.querySelector('[data-sign-in-address]')?.value ?? null;");
            return address.is_string();
        },
        20s))
        << session.program_log();
    const std::string url = address.get<std::string>();
    std::smatch port_match;
    // The address itself tells which port the program listens on: `loopback_port=49152` captures
    // 49152, which is then probed directly.
    ASSERT_TRUE(std::regex_search(url, port_match, std::regex(R"(loopback_port=(\d+))"))) << url;
    const int port = std::stoi(port_match[1]);
    // Checked before cancelling, so that the closed port found later really is a change.
    EXPECT_TRUE(port_open(port)) << "the sign-in waits for the address to be opened by hand";
    // Two places show the state of the sign-in, and both must carry the same sentence. Reading the
    // text from the document works whether or not that part is in view.
    for (const char* where : {"[data-section=\"welcome\"] [data-state=\"welcome-sign-in\"]",
                              "[data-section=\"account\"] [data-state=\"account\"]"}) {
        EXPECT_EQ(pages->text_of("main", where),
                  "No browser could be opened. Copy this address into a browser to finish signing in:")
            << where;
    }
    // Compared with true explicitly, so a missing answer, which is null, fails the check.
    EXPECT_TRUE(pages->ask("main", "return document.querySelector('[data-problem=\"account\"]') === null;") == true)
        << "no failure is shown";
    std::this_thread::sleep_for(400ms);
    (void)session.screenshot(main->id, artifact("sign-in-without-a-browser.png"));
    EXPECT_FALSE(session.log_has(url)) << "the address, with its secrets, stays out of the log";

    // Cancel ends it at once: the buttons are back and the port is closed.
    ASSERT_TRUE(pages->click("main", "[data-action=\"welcome-cancel-sign-in\"]"));
    EXPECT_TRUE(session.wait_until(
        [&] {
            // All three must hold in the same look: the sign-in button exists, it is enabled, and
            // the cancel button is gone. The button's presence alone wouldn't show that a new
            // attempt can be made.
            return pages->ask("main",
                              "const b = document.querySelector('[data-action=\"sign-in-apple\"]');"
                              "return b !== null && !b.disabled && "
                              "document.querySelector('[data-action=\"cancel-sign-in\"]') === null;") == true;
        },
        5s))
        << session.program_log();
    // The short limit is part of the check: a listener that only ran out some time later would
    // fail here.
    EXPECT_TRUE(session.wait_until([&] { return !port_open(port); }, 2s)) << "the listener is closed";
    // The command counts as successful although no browser opened; the page gets an address to
    // show rather than an error.
    EXPECT_TRUE(session.log_has("window `main` invoked `start_apple_oauth`: ok")) << session.program_log();
}

// A pet of this computer and nobody signed in, on a composited desktop.
class NewUserWithAPet : public NewUser {
protected:
    void SetUp() override {
        NewUser::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function. Without this line the
        // setup would carry on after a skip, with no display to draw on.
        if (IsSkipped()) return;
        if (!std::filesystem::exists("/usr/bin/picom")) GTEST_SKIP() << "picom is not installed";
        // With a plain background, what changes in a crop of the screen comes from the windows
        // drawn over it.
        session.run_on_display("xsetroot -solid '#3366cc'");
        // The menu's trace lines tell the test when it opened.
        session.add_environment("PEMBLY_TRACE_SKILL_MENU=1");
        // Started after the base has found the session ready. As a member of the derived class it
        // is destroyed before the session whose display it uses.
        compositor.emplace(session);
        const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
        std::filesystem::create_directories(data);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test starts the program. `activePetId` has to match the id of an entry in `pets`, and
        // `onboardingEligible` is false, the value a finished welcome leaves.
        std::ofstream(data / "settings.json")
            << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip","species":"dog"}],"localeInitialized":true,)"
            << R"("locale":"en","onboardingEligible":false,"launchAtStartupMigrationVersion":1})";
    }
    // The stand-in figure's pixels as the screen shows them.
    std::string figure_pixels(const std::string& pet_id) {
        // A new file name for each shot, so a capture that fails can't return the picture before
        // it.
        const auto shot = session.home() / ("figure-" + std::to_string(++shots_) + ".png");
        const Json box = pages->ask("pet",
                                    "const b = document.querySelector('.pet-placeholder').getBoundingClientRect();"
                                    "return { x: b.left, y: b.top, width: b.width, height: b.height };");
        if (!box.is_object()) return {};
        // The page knows the figure's place only within its window; xwininfo supplies the window's
        // place on the screen, and the two are added below.
        const auto info = session.run_on_display("xwininfo -id " + pet_id);
        std::smatch mx;
        std::smatch my;
        if (!std::regex_search(info, mx, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")) ||
            !std::regex_search(info, my, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) {
            return {};
        }
        // The crop has a margin of 20 pixels on each side, so that a figure moving out of its
        // layout box stays in the picture. A window at 1000 with the box at 50 starts the crop at
        // 1030; a box 120 wide makes it 160 wide.
        const int x = std::stoi(mx[1]) + static_cast<int>(box["x"].get<double>()) - 20;
        const int y = std::stoi(my[1]) + static_cast<int>(box["y"].get<double>()) - 20;
        const int w = static_cast<int>(box["width"].get<double>()) + 40;
        const int h = static_cast<int>(box["height"].get<double>()) + 40;
        // Captures the root window rather than the pet's own, so the crop holds what the
        // compositor put on the screen. The geometry reads like 160x140+1030+630: size first, then
        // the offset.
        session.run_on_display("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                               std::to_string(x) + "+" + std::to_string(y) + " '" + shot.string() + "'");
        std::ifstream in(shot, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::optional<e2e::Compositor> compositor;
    int shots_ = 0;
};

TEST_F(NewUserWithAPet, TheLessonRunsWithoutAnAccount) {
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_viewable("pet", 40s).has_value()) << session.program_log();
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    const auto main = session.window_labelled("main");
    ASSERT_TRUE(main.has_value());
    // The details of the skill have to be opened first; the button that starts the lesson is
    // waited for before it is clicked.
    ASSERT_TRUE(pages->click("main", "[data-skill=\"sit\"] [data-action=\"skill-details\"]")) << session.program_log();
    ASSERT_TRUE(session.wait_until(
        [&] {
            return pages->ask("main", "return document.querySelector('[data-action=\"start-lesson\"]') !== null;") ==
                   true;
        },
        10s))
        << pages->ask("main", "return document.body.innerText;").dump() << session.program_log();
    ASSERT_TRUE(pages->click("main", "[data-action=\"start-lesson\"]"));
    Json lesson;
    EXPECT_TRUE(session.wait_until(
        [&] {
            // With no lesson element to read, the skill's screen decides: still there gives
            // "hidden", gone gives "closed". "hidden" isn't one of the accepted ends below, so it
            // keeps the polling going.
            lesson =
                pages->ask("main",
                           "return document.querySelector('[data-state=\"lesson\"]')?.getAttribute('data-lesson') ?? "
                           "(document.querySelector('[data-skill-screen]') ? 'hidden' : 'closed');");
            // "failed" ends the wait as well, so a failure is reported at once, with the lesson's
            // own text, by the check further down and not as a timeout.
            return lesson == "presented" || lesson == "handed-off" || lesson == "closed" || lesson == "failed";
        },
        20s));
    // The page's state alone can't tell that the native side accepted the request; this log line
    // can.
    EXPECT_TRUE(session.log_has("window `main` invoked `present_skill_tutorial`: ok")) << lesson << "\n"
                                                                                       << session.program_log();
    EXPECT_NE(lesson, "failed") << pages->text_of("main", "[data-state=\"lesson\"]") << "\n" << session.program_log();
    std::this_thread::sleep_for(800ms);
    (void)session.run_on_display("import -window root '" + artifact("lesson-without-an-account.png").string() + "'");
}

TEST_F(NewUserWithAPet, AWaveMovesTheFigureADoubleClickSaysWhyAskDidNotOpenAndExploringShowsItsReturn) {
    ASSERT_TRUE(session.start_program({}));
    const auto pet = session.wait_for_viewable("pet", 40s);
    ASSERT_TRUE(pet.has_value()) << session.program_log();
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    std::this_thread::sleep_for(1500ms);

    // Wave, chosen from the pet's own menu: the stand-in figure moves while it waves.
    ASSERT_TRUE(pages->click("pet", ".pet-stage", 3));
    // This trace line is written because SetUp sets the menu's trace variable. The buttons are
    // looked up only after it, when the menu has opened.
    ASSERT_TRUE(session.wait_for_log("stage=native-state-swapped open=true", 10s)) << session.program_log();
    // The entry is found by its label and clicked from the script, not with the pointer. Without
    // such a button the script returns false and the test stops here.
    ASSERT_TRUE(pages->ask("pet",
                           "const wave = [...document.querySelectorAll('.pet-skill-menu button')]"
                           ".find((b) => b.textContent.includes('Wave'));"
                           "if (!wave) return false; wave.click(); return true;") == true);
    // The samples below mean something only while the wave runs, so its start is awaited first.
    ASSERT_TRUE(session.wait_until(
        [&] {
            return pages->ask("pet", "return document.querySelector('.pet-stage').getAttribute('data-skill');") ==
                   "wave";
        },
        5s));
    // Shows that the wave's animation is applied to the figure; the screen captures that follow
    // look at what is drawn.
    EXPECT_EQ(pages->ask("pet", "return getComputedStyle(document.querySelector('.pet-placeholder')).animationName;"),
              "pet-skill-wave");
    // A set keeps equal pictures once, so a size above 1 means that at least two of the eight
    // differed. The pause between captures spreads them over more than a second of the wave.
    std::set<std::string> looks;
    for (int i = 0; i < 8; ++i) {
        looks.insert(figure_pixels(pet->id));
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_GT(looks.size(), 1u) << "the figure moves while it waves";
    (void)session.run_on_display("import -window root '" + artifact("pet-wave-stand-in.png").string() + "'");

    // Signed out, a double-click on the pet opens no Ask: the pet says why.
    ASSERT_TRUE(session.wait_until(
        [&] {
            // The attribute is gone once the wave has ended; the double-click waits for that so
            // that it meets a pet at rest.
            return pages->ask("pet", "return document.querySelector('.pet-stage').getAttribute('data-skill');")
                .is_null();
        },
        10s));
    // The left button, twice.
    ASSERT_TRUE(pages->click("pet", ".pet-stage", 1, 2));
    EXPECT_TRUE(session.wait_until(
        [&] {
            // The notice is read only after it is marked as open, since its element may be in the
            // page before then.
            return pages->ask("pet", "return document.querySelector('.pet-notice')?.getAttribute('data-open');") ==
                   "true";
        },
        5s))
        << session.program_log();
    EXPECT_EQ(pages->text_of("pet", ".pet-notice"), "Sign in to use Ask. Open the app and choose Account.");
    std::this_thread::sleep_for(500ms);
    (void)session.run_on_display("import -window root '" + artifact("pet-says-ask-needs-sign-in.png").string() + "'");

    // Out exploring: the main window says so and when the pet comes back.
    const auto main = session.window_labelled("main");
    ASSERT_TRUE(main.has_value());
    // Calls the native command from the pet's window instead of going through the menu. The 120
    // seconds outlast the 10-second wait below, so the pet is still away while the main window is
    // checked. True is returned only after the awaited call has succeeded.
    const Json away = pages->ask("pet",
                                 "await window.__native.invoke('begin_pet_skill_away', "
                                 "{ requestId: crypto.randomUUID(), awayDurationSec: 120 }); return true;");
    ASSERT_EQ(away, true) << session.program_log();
    EXPECT_TRUE(session.wait_until(
        [&] {
            const Json said = pages->text_of("main", "[data-state=\"pet-visibility\"]");
            // Accepts either clock style, "It comes back at 14:07." or "It comes back at 2:07
            // PM.", as the hour depends on when the test runs. The type is checked first because
            // the text is null when the element is missing.
            return said.is_string() &&
                   std::regex_search(said.get<std::string>(),
                                     std::regex(R"(out exploring\. It comes back at \d{1,2}:\d\d( [AP]M)?\.)"));
        },
        10s))
        << pages->text_of("main", "[data-state=\"pet-visibility\"]").dump();
    std::this_thread::sleep_for(400ms);
    (void)session.screenshot(main->id, artifact("main-window-pet-exploring.png"));
}

}  // namespace
