// The main window of the real program, used as a person would: the language chosen
// in it reaches the other windows' titles.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <thread>

#include "script_folder.hpp"
#include "session_desktop.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Only reads where the language menu is on the page; the choosing is done with the
// pointer and the keyboard.
const char* const kWhereIsTheLanguageMenu = R"JS(
const menu = document.querySelector('[data-action="locale"]');
if (!menu) throw new Error('no language menu');
menu.scrollIntoView({ block: 'center' });
const box = menu.getBoundingClientRect();
return { x: box.left + box.width / 2, y: box.top + box.height / 2, value: menu.value };
)JS";

// The tray item's menu labels, as the panel reads them over the session bus.
std::string tray_menu(const e2e::SessionBus& bus, const e2e::XSession& session) {
    // The bus name is taken from the text gdbus prints, quotes included: an entry such as
    // 'org.kde.StatusNotifierItem-812-1/StatusNotifierItem' gives
    // org.kde.StatusNotifierItem-812-1. Only the first such entry is used.
    static const std::regex item(R"('(org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+)/StatusNotifierItem')");
    std::string layout;
    // Both calls are repeated in each round, because the item registers some time after the
    // program starts and its menu may answer later still. The outcome of the wait is not checked
    // here: after 30 seconds without a menu the returned text is empty, and the callers' searches
    // in it decide what that means.
    session.wait_until(
        [&] {
            auto answer = bus.gdbus(
                "call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m "
                "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
            std::smatch match;
            if (!answer || !std::regex_search(*answer, match, item)) return false;
            // The arguments ask for the whole menu: 0 is the root entry, -1 sets no limit on
            // depth, and the empty list asks for every property. The bare -- keeps gdbus from
            // reading -1 as an option.
            layout = bus.gdbus("call --session -d " + std::string(match[1]) +
                               " -o /StatusNotifierItem/Menu -m com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'")
                         .value_or("");
            return !layout.empty();
        },
        30s);
    return layout;
}

// No settings are written beforehand, so the program starts in its default language. That has to
// be English, both for the first title and menu checks and for a single step down the language
// menu to land on Japanese.
TEST(MainWindow, ChoosingALanguageRetitlesTheOtherWindowsAndTheTray) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
#ifndef PEMBLY_E2E_HOOKS_BUILT
    GTEST_SKIP() << "needs a test build (PEMBLY_E2E_HOOKS)";
#endif
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    // The variable has to be set before start_program, since a running process does not see later
    // changes to its environment.
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    // With a panel on the desktop the tray's menu is read too.
    std::optional<e2e::SessionBus> bus;
    std::optional<e2e::XfcePanel> panel;
    if (std::filesystem::exists("/usr/bin/xfce4-panel") && std::filesystem::exists("/usr/bin/gdbus")) {
        bus.emplace(session.home(), session.display());
        if (bus->ready()) {
            panel.emplace(session.home(), session.display(), *bus);
            // The program is given the bus address only once the panel is hosting tray items. If
            // the panel does not get that far it is dropped, so from here on a filled `panel`
            // means that the tray can be read, and the rest of the test runs without it otherwise.
            if (panel->wait_until_hosting(30s)) session.add_environment(bus->environment_variable());
            else panel.reset();
        }
    }
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    auto main = session.window_labelled("main");
    ASSERT_TRUE(main.has_value());
    ASSERT_EQ(session.window_labelled("pet")->title, "Pembly Nook Pet");
    if (panel) {
        const auto menu = tray_menu(*bus, session);
        // The quotes belong to the search: gdbus prints labels as quoted strings, so this finds an
        // entry called exactly Exit and not a longer label containing the word.
        EXPECT_NE(menu.find("'Exit'"), std::string::npos) << menu;
    }
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    std::this_thread::sleep_for(1s);
    (void)session.screenshot(main->id, artifacts / "main-window-en.png");

    scripts.request("where", "main", kWhereIsTheLanguageMenu);
    ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(scripts.result_path("where")); }, 20s));
    const Json where = Json::parse(scripts.result("where"), nullptr, false);
    // A result that does not parse becomes a discarded value instead of an exception, and
    // contains() is false for it. This check must come before the reads of where["ok"], because
    // indexing a const Json with an absent key is undefined.
    ASSERT_TRUE(where.contains("ok")) << scripts.result("where");
    EXPECT_EQ(where["ok"]["value"], "en");

    // Click the menu (it opens), close it again, and step to the next language.
    const std::string display = "DISPLAY=" + session.display() + " ";
    // The page's coordinates are passed on as window coordinates, cut to whole pixels (312.5
    // becomes 312). This holds as long as the page fills the window from its top left corner and
    // one page pixel is one screen pixel.
    const std::string at = std::to_string(static_cast<int>(where["ok"]["x"].get<double>())) + " " +
                           std::to_string(static_cast<int>(where["ok"]["y"].get<double>()));
    ASSERT_EQ(std::system((display + "xdotool mousemove --window " + main->id + " " + at + " click 1").c_str()), 0);
    std::this_thread::sleep_for(700ms);
    // Escape closes the opened list but leaves the keyboard focus on the menu, so the Down key
    // that follows changes its value by one step. The pauses give the list time to open and close;
    // a key sent too early would act on the wrong state.
    ASSERT_EQ(std::system((display + "xdotool key Escape").c_str()), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(std::system((display + "xdotool key Down").c_str()), 0);

    EXPECT_TRUE(session.wait_for_log("window `main` invoked `set_locale`: ok", 15s)) << session.program_log();
    // The log line above only says that the command returned, so the title is polled until the X
    // server reports the new one.
    EXPECT_TRUE(session.wait_until([&] { return session.window_labelled("pet")->title == "Pembly Nookのペット"; }, 15s))
        << session.window_labelled("pet")->title;
    EXPECT_EQ(session.window_labelled("reminder")->title, "Pembly Nookのリマインダー");
    if (panel) {
        std::string menu;
        EXPECT_TRUE(session.wait_until(
            [&] {
                // tray_menu returns as soon as it has any layout, which may still be the English
                // one, hence this second wait around it. The text is kept outside the lambda for
                // the failure message and for the check that the old label is gone.
                menu = tray_menu(*bus, session);
                return menu.find("終了") != std::string::npos;
            },
            15s))
            << menu;
        EXPECT_EQ(menu.find("'Exit'"), std::string::npos) << menu;
    } else {
        std::cout << "no panel on this desktop: the tray's texts were not read\n";
    }
    std::this_thread::sleep_for(1s);
    if (!session.screenshot(main->id, artifacts / "main-window-ja.png")) {
        std::cout << "no screenshot: ImageMagick or xwd missing\n";
    }
}

// Where a control of the main window is, and what the window says about the pet; the
// test only reads the page, the clicks are the pointer's.
std::string where_is(const std::string& action) {
    // The action is pasted unescaped into both a selector and a JavaScript string, so it must be a
    // plain name without quotes or backslashes. The control is scrolled into view before it is
    // measured, because the box is relative to the visible part of the page.
    return "const control = document.querySelector('[data-action=\"" + action + "\"]');\n"
           "if (!control) throw new Error('no control " + action + "');\n"
           "control.scrollIntoView({ block: 'center' });\n"
           "const box = control.getBoundingClientRect();\n"
           "return { x: box.left, y: box.top, width: box.width, height: box.height };";
}

// A page without this element answers null, which equals none of the expected sentences, so a
// polling caller simply asks again.
const char* const kPetState = R"JS(
return document.querySelector('[data-state="pet-visibility"]')?.textContent ?? null;
)JS";

// Asks the page questions through script files and clicks its controls with the real pointer.
// Create it before start_program, because the constructor sets the variable that names the script
// folder, and keep the session alive longer than this object, which holds only a reference to it.
class MainWindowSession {
public:
    explicit MainWindowSession(e2e::XSession& session)
        : session_(session), scripts_(session.home() / "e2e-scripts") {
        session_.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts_.path().string());
    }
    Json ask(const std::string& script) {
        // Each question gets a new name (q1, q2 and so on), so the wait for a result file cannot
        // be satisfied by the answer to an earlier question.
        const std::string name = "q" + std::to_string(++asked_);
        scripts_.request(name, "main", script);
        // Null stands for every kind of failure: no result within 20 seconds, a result that does
        // not parse, or one without "ok". Callers compare the value or test its type, so they need
        // no separate error path.
        if (!session_.wait_until([&] { return std::filesystem::exists(scripts_.result_path(name)); }, 20s)) return {};
        const Json answer = Json::parse(scripts_.result(name), nullptr, false);
        return answer.contains("ok") ? answer["ok"] : Json();
    }
    // Clicks inside the control, `fraction` of the way across it.
    bool click(const std::string& action, double fraction = 0.5) {
        // The box is asked for anew at every click, since scrolling or a changed layout moves the
        // controls.
        const Json box = ask(where_is(action));
        if (!box.is_object()) return false;
        const auto main = session_.window_labelled("main");
        // For a slider starting at 100 and 200 wide, a fraction of 0.95 clicks at x = 100 + 190 =
        // 290.
        const int x = static_cast<int>(box["x"].get<double>() + box["width"].get<double>() * fraction);
        const int y = static_cast<int>(box["y"].get<double>() + box["height"].get<double>() / 2);
        const std::string command = "DISPLAY=" + session_.display() + " xdotool mousemove --window " + main->id + " " +
                                    std::to_string(x) + " " + std::to_string(y) + " click 1";
        // True means only that xdotool ran without error. Whether the page reacted has to be
        // checked separately, as the tests do through the log and the page's text.
        return std::system(command.c_str()) == 0;
    }

private:
    e2e::XSession& session_;
    e2e::ScriptFolder scripts_;
    int asked_ = 0;
};

TEST(MainWindow, HidingShowingAndResizingThePet) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
#ifndef PEMBLY_E2E_HOOKS_BUILT
    GTEST_SKIP() << "needs a test build (PEMBLY_E2E_HOOKS)";
#endif
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    MainWindowSession window(session);
    // A pet of this computer's own: the controls that show, hide and size it are there.
    const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
    std::filesystem::create_directories(data);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program starts. The language is fixed to English because the checks below compare
    // whole English sentences.
    std::ofstream(data / "settings.json") << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip"}],"localeInitialized":true,)"
                                          << R"("locale":"en","launchAtStartupMigrationVersion":1})";
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    const auto main = session.window_labelled("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(window.ask(kPetState), "Your pet is on the desktop.");

    ASSERT_TRUE(window.click("toggle-pet"));
    EXPECT_TRUE(
        session.wait_until([&] { return session.log_count("window `main` invoked `toggle_pet`: ok") == 1; }, 10s))
        << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return window.ask(kPetState) == "Your pet is hidden."; }, 10s));
    std::this_thread::sleep_for(500ms);
    (void)session.screenshot(main->id, artifacts / "main-window-pet-hidden.png");

    ASSERT_TRUE(window.click("toggle-pet"));
    // Counting to 2 tells this click from the first one: its log line reads the same, and a plain
    // search would be satisfied by the earlier entry.
    EXPECT_TRUE(
        session.wait_until([&] { return session.log_count("window `main` invoked `toggle_pet`: ok") == 2; }, 10s));
    EXPECT_TRUE(session.wait_until([&] { return window.ask(kPetState) == "Your pet is on the desktop."; }, 10s));

    // Near the right end of the size slider: a bigger pet. The stored setting and the
    // window's own label say so.
    ASSERT_TRUE(window.click("pet-scale", 0.95));
    // Exactly one call is expected from one click on the slider.
    EXPECT_TRUE(
        session.wait_until([&] { return session.log_count("window `main` invoked `set_pet_scale`: ok") == 1; }, 10s))
        << session.program_log();
    const auto settings_file = session.home() / ".local/share/com.pemblynook.zorvy/settings.json";
    double stored = 0;
    EXPECT_TRUE(session.wait_until(
        [&] {
            // The file is opened anew in each round, as the program may write it at any time. Text
            // that does not parse counts as 0, so the wait goes on.
            std::ifstream in(settings_file);
            const Json settings = Json::parse(in, nullptr, false);
            stored = settings.is_object() && settings["petScale"].is_number() ? settings["petScale"].get<double>() : 0;
            return stored > 1.5;
        },
        10s))
        << stored;
    const Json label = window.ask("return document.querySelector('[data-section=\"pet\"] label span').textContent;");
    // Rounding matters here: 2.3 * 100 is slightly below 230 in binary floating point, and a plain
    // cast would give 229.
    EXPECT_EQ(label, "Display size " + std::to_string(static_cast<int>(std::lround(stored * 100))) + "%");
    std::this_thread::sleep_for(500ms);
    (void)session.screenshot(main->id, artifacts / "main-window-pet-resized.png");
}

// What a new user reads in the window: the texts of the page, for the test to look for
// anything that is not meant for people.
const char* const kWindowText = R"JS(
return {
  locale: document.querySelector('.home')?.getAttribute('data-locale') ?? null,
  text: document.body.innerText,
  update: document.querySelector('[data-state="update"]')?.textContent ?? null,
  petControls: document.querySelector('[data-action="toggle-pet"], [data-action="pet-scale"]') !== null,
  google: document.querySelector('[data-action="sign-in-google"]') !== null,
  tray: document.querySelector('[data-notice="tray"]')?.textContent ?? null,
};
)JS";

TEST(MainWindow, ANewUserReadsShortWordsInTheirLanguage) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
#ifndef PEMBLY_E2E_HOOKS_BUILT
    GTEST_SKIP() << "needs a test build (PEMBLY_E2E_HOOKS)";
#endif
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    MainWindowSession window(session);
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    const auto main = session.wait_for_viewable("main", 10s);
    ASSERT_TRUE(main.has_value());
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    const char* const checking[] = {"Checking for updates…", "アップデートを確認しています…", "업데이트를 확인하는 중…"};
    // Traces of the program's insides: names of settings, raw network errors, and the words a page
    // shows when an unset value ends up in its text. The search is case-sensitive and covers the
    // visible text of the whole page.
    const std::string internal[] = {"OAuth", "VITE_", "resolve host", "Load failed", "not the active desktop pet",
                                    "That did not work", "answered", "undefined", "null"};
    // English comes first and is not requested, which makes it a check of the default language as
    // well. Korean comes last, so the tray notice further down is read in Korean.
    for (const std::string locale : {"en", "ja", "ko"}) {
        if (locale != "en") {
            EXPECT_TRUE(window.ask("return await window.__native.invoke('set_locale', { locale: '" + locale + "' }) !== null;") == true);
        }
        Json page;
        // The window follows the language; the update check at start has its outcome (this
        // machine reaches no update service) or is still running.
        EXPECT_TRUE(session.wait_until(
            [&] {
                page = window.ask(kWindowText);
                return page.is_object() && page["locale"] == locale;
            },
            15s))
            << page.dump();
        // The result is ignored because both outcomes are acceptable. Waiting gives the check time
        // to finish, so that a failure message, the likeliest place for internal words, is part of
        // the text examined below. A page without an update line compares as empty text and ends
        // the wait at once.
        session.wait_until(
            [&] {
                page = window.ask(kWindowText);
                const auto update = page.value("update", Json()).is_string() ? page["update"].get<std::string>() : "";
                return std::none_of(std::begin(checking), std::end(checking), [&](const char* text) { return update == text; });
            },
            35s);
        // The last round of the wait may have ended with a null answer, and the reads below need
        // an object.
        ASSERT_TRUE(page.is_object());
        const auto text = page["text"].get<std::string>();
        for (const auto& word : internal) EXPECT_EQ(text.find(word), std::string::npos) << locale << ": " << word << "\n" << text;
        EXPECT_FALSE(page["petControls"].get<bool>()) << "no pet, no pet controls";
        EXPECT_FALSE(page["google"].get<bool>()) << "this build has no Google sign-in client";
        std::this_thread::sleep_for(500ms);
        (void)session.screenshot(main->id, artifacts / ("main-window-new-user-" + locale + ".png"));
        // The account and the updates at the foot of the page.
        (void)window.ask("window.scrollTo(0, document.body.scrollHeight); return true;");
        std::this_thread::sleep_for(500ms);
        (void)session.screenshot(main->id, artifacts / ("main-window-new-user-" + locale + "-account.png"));
        (void)window.ask("window.scrollTo(0, 0); return true;");
    }

    // Ctrl+W puts the window away as its close button does; opened again, it says once that
    // the program stayed in the tray. Ctrl+Q quits.
    const std::string display = "DISPLAY=" + session.display() + " ";
    // xdotool sends keys to whichever window has the focus when none is named, so a click near the
    // window's top left corner comes before each shortcut.
    const auto focus = [&] {
        return std::system((display + "xdotool mousemove --window " + main->id + " 40 20 click 1").c_str()) == 0;
    };
    ASSERT_TRUE(focus());
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(std::system((display + "xdotool key ctrl+w").c_str()), 0);
    EXPECT_TRUE(session.wait_until([&] { return !session.window_labelled("main")->viewable; }, 10s));
    // A second start while the first program is still running: it has to end by itself with code
    // 0, and the window of the first one has to come back.
    const auto again = session.run_program_once({}, 30s);
    EXPECT_EQ(again.exit_code, 0) << again.output;
    ASSERT_TRUE(session.wait_for_viewable("main", 10s).has_value());
    Json page;
    EXPECT_TRUE(session.wait_until(
        [&] {
            page = window.ask(kWindowText);
            return page.is_object() && page["tray"].is_string();
        },
        10s))
        << page.dump();
    std::this_thread::sleep_for(500ms);
    (void)session.screenshot(main->id, artifacts / "main-window-tray-notice-ko.png");
    // The id found at the start is used again, which relies on the window being hidden and shown
    // rather than destroyed and created anew.
    ASSERT_TRUE(focus());
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(std::system((display + "xdotool key ctrl+q").c_str()), 0);
    // Unlike Ctrl+W, which leaves the process running behind a hidden window, this has to end the
    // process itself.
    EXPECT_TRUE(session.wait_program(15s).has_value()) << session.program_log();
}

}  // namespace
