// Offline, "Check for updates" in the real program says that the service could not be
// reached, in each of the window's languages, whatever words the network library used.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "script_folder.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Returns the button's centre, ready for the pointer, and whether it is disabled, since a click on
// a disabled button would start no check.
const char* const kWhereIsTheCheckButton = R"JS(
const button = document.querySelector('[data-action="check-updates"]');
if (!button) throw new Error('no check button');
button.scrollIntoView({ block: 'center' });
const box = button.getBoundingClientRect();
return { x: box.left + box.width / 2, y: box.top + box.height / 2, disabled: button.disabled };
)JS";

// Locale and text are read in one script, so they describe the same moment; either is null when
// its element is missing.
const char* const kUpdateLine = R"JS(
return {
  locale: document.querySelector('.home')?.getAttribute('data-locale') ?? null,
  update: document.querySelector('[data-state="update"]')?.textContent ?? null,
};
)JS";

TEST(OfflineUpdateCheck, SaysTheServiceCouldNotBeReachedInEachLanguage) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
#ifndef PEMBLY_E2E_HOOKS_BUILT
    GTEST_SKIP() << "needs a test build (PEMBLY_E2E_HOOKS)";
#endif
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    // Set up before the program starts, which learns the folder from its environment, and declared
    // after the session, so it is destroyed first.
    e2e::ScriptFolder scripts(session.home() / "e2e-scripts");
    session.add_environment("PEMBLY_E2E_SCRIPTS=" + scripts.path().string());
    // A name that never resolves (the .invalid domain is reserved for that).
    session.add_environment(
        "PEMBLY_E2E_UPDATER_ENDPOINT=https://updates.invalid/update/{{target}}/{{arch}}/{{current_version}}");
    int asked = 0;
    const auto ask = [&](const std::string& script) {
        // A new name for each question, so the wait can't be satisfied by an earlier result file.
        const std::string name = "q" + std::to_string(++asked);
        scripts.request(name, "main", script);
        // The empty value is spelled out as Json() because the lambda's return type is deduced,
        // and a bare pair of braces would give it nothing to deduce from.
        if (!session.wait_until([&] { return std::filesystem::exists(scripts.result_path(name)); }, 20s)) return Json();
        const Json answer = Json::parse(scripts.result(name), nullptr, false);
        return answer.contains("ok") ? answer["ok"] : Json();
    };
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    const auto main = session.wait_for_viewable("main", 10s);
    ASSERT_TRUE(main.has_value());
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    std::filesystem::create_directories(artifacts);

    struct Language {
        const char* locale;
        const char* says;
    };
    const Language languages[] = {
        {"en", "Could not check for updates. The service could not be reached. Check your internet connection."},
        {"ja",
         "アップデートを確認できませんでした。サービスに接続できませんでした。インターネット接続を確認してください。"},
        {"ko", "업데이트를 확인하지 못했어요. 서비스에 연결하지 못했어요. 인터넷 연결을 확인해 주세요."},
    };
    const std::string display = "DISPLAY=" + session.display() + " ";
    // The native check's refusals so far.
    const auto refusals = [&] {
        // Reads the whole log afresh and counts every occurrence; searching on from `at + 1` keeps
        // a match from being found twice. A count is needed because lines from earlier languages
        // stay in the log: after one refusal in English, the Japanese round has to see a second.
        const std::string log = session.program_log();
        const std::string line = "window `main` invoked `plugin:updater|check`: error";
        int count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.locale);
        // English is not set but expected as the starting language; the wait below would fail if
        // the window showed another locale.
        if (std::string(language.locale) != "en") {
            ASSERT_EQ(ask(std::string("return await window.__native.invoke('set_locale', { locale: '") +
                          language.locale + "' }) !== null;"),
                      true);
        }
        Json line;
        // The window follows the language, and the button is there to press (not while a
        // check runs).
        Json button;
        ASSERT_TRUE(session.wait_until(
            [&] {
                // Both are asked again on every look, because the button can move when the
                // language changes. `button` therefore holds the place from the same look that
                // found it enabled, and the click below uses it.
                line = ask(kUpdateLine);
                button = ask(kWhereIsTheCheckButton);
                return line.is_object() && line["locale"] == language.locale && button.is_object() &&
                       button["disabled"] == false;
            },
            40s))
            << line.dump() << button.dump();
        const std::string at = std::to_string(static_cast<int>(button["x"].get<double>())) + " " +
                               std::to_string(static_cast<int>(button["y"].get<double>()));
        // Taken before the click, so the refusal that the click causes can't already be part of
        // it.
        const int refused_before = refusals();
        // The click goes through the shell with DISPLAY set in front of the command, so that
        // xdotool acts on this session's display.
        ASSERT_EQ(std::system((display + "xdotool mousemove --window " + main->id + " " + at + " click 1").c_str()), 0);
        // The check the user asked for is refused by the native side (not by the page's own
        // time limit), and its outcome replaces "checking".
        EXPECT_TRUE(session.wait_until(
            [&] {
                line = ask(kUpdateLine);
                // The text alone wouldn't prove a new check, since the line may still show an
                // earlier result, and the log alone wouldn't prove that the user was told. Both
                // have to hold in the same look.
                return refusals() > refused_before && line.is_object() && line["update"] == language.says;
            },
            40s))
            << line.dump() << "\n"
            << session.program_log();
        // Gives the window a moment to paint the new line; the locale in the file name keeps one
        // picture for each language.
        std::this_thread::sleep_for(300ms);
        (void)session.screenshot(main->id,
                                 artifacts / (std::string("offline-update-check-") + language.locale + ".png"));
    }
}

}  // namespace
