// The real program read as a screen reader reads it, over the accessibility bus of its
// session, in each of its languages: every control of the main window has a name of its
// own, a control that is off says why, the keyboard's first stops are the welcome's (the
// card the eye meets first), and the pet on the desktop is a named control.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session_desktop.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The words the checks look for, as the pages say them.
struct Words {
    std::string locale;
    std::string next;
    std::string skip;
    std::string open_ask;
    std::string ask_needs_account;
    // The button whose words once wrapped in its row.
    std::string practise;
    // How the pet called Pip begins its name.
    std::string pet;
};

const Words kWords[] = {
    {"en", "Next", "Skip", "Open Ask", "Sign in to use Ask.", "Practise a reminder", "Pip, your pet."},
    {"ja", "次へ", "スキップ", "質問を開く", "質問するにはサインインしてください。", "リマインダーを練習する",
     "あなたのペット、Pip。"},
    {"ko", "다음", "건너뛰기", "Ask 열기", "Ask를 사용하려면 로그인하세요.", "리마인더 연습하기", "내 펫 Pip."},
};

// The roles a screen reader offers as controls to act on.
const std::set<std::string> kControlRoles = {"push button",   "toggle button", "check box",   "radio button",
                                             "combo box",     "slider",        "spin button", "entry",
                                             "password text", "link",          "menu item"};

struct Node {
    std::string window;
    int depth = 0;
    std::string role;
    std::string name;
    std::string description;
    std::vector<std::string> states;
    int height = 0;
    bool has(const std::string& state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

class ScreenReader {
public:
    ScreenReader(const e2e::XSession& session, const e2e::SessionBus& bus) : session_(session), bus_(bus) {}

    // Every node of the program's windows; empty while the program is not on the bus.
    std::vector<Node> tree() const { return nodes(run("tree")); }
    std::optional<Node> focused() const {
        auto found = nodes(run("focused"));
        if (found.empty()) return std::nullopt;
        return found.front();
    }

private:
    std::string run(const std::string& mode) const {
        const std::string command = bus_.environment_variable() +
                                    " /usr/bin/python3 " PEMBLY_TEST_SOURCE_DIR "/e2e/atspi_tree.py " + mode + " " +
                                    std::to_string(session_.program_pid()) + " 2>/dev/null";
        return session_.run_on_display(command);
    }
    static std::vector<Node> nodes(const std::string& lines) {
        std::vector<Node> out;
        std::istringstream in(lines);
        std::string line;
        while (std::getline(in, line)) {
            const Json j = Json::parse(line, nullptr, false);
            if (!j.is_object()) continue;
            out.push_back({j.value("window", ""), j.value("depth", 0), j.value("role", ""), j.value("name", ""),
                           j.value("description", ""), j.value("states", std::vector<std::string>{}),
                           j.value("height", 0)});
        }
        return out;
    }
    const e2e::XSession& session_;
    const e2e::SessionBus& bus_;
};

class MainWindowAccessibility : public ::testing::TestWithParam<Words> {};

TEST_P(MainWindowAccessibility, EveryControlIsNamedTheWelcomeLeadsTheTabOrderAndThePetIsNamed) {
    const Words& words = GetParam();
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-pyatspi is missing (scripts/install-deps.sh installs it)";
    }
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    e2e::SessionBus bus(session.home(), session.display());
    ASSERT_TRUE(bus.ready());
    session.add_environment(bus.environment_variable());
    session.let_screen_readers_in();
    // A first run with a pet of this computer, in the language under test.
    const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip","species":"dog"}],)"
                                          << R"("locale":")" << words.locale << R"(","localeInitialized":true,)"
                                          << R"("onboardingEligible":true,"launchAtStartupMigrationVersion":1})";
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    const auto main = session.wait_for_viewable("main", 20s);
    ASSERT_TRUE(main.has_value());

    ScreenReader reader(session, bus);
    std::vector<Node> tree;
    auto has_button = [&](const std::string& name) {
        return std::any_of(tree.begin(), tree.end(),
                           [&](const Node& n) { return n.role == "push button" && n.name == name; });
    };
    auto pet_named = [&] {
        return std::any_of(tree.begin(), tree.end(), [&](const Node& n) { return n.name.starts_with(words.pet); });
    };
    // The pages draw once they have their state: read until the welcome and the pet are there.
    ASSERT_TRUE(session.wait_until(
        [&] {
            tree = reader.tree();
            return has_button(words.next) && pet_named();
        },
        60s))
        << "the accessibility tree never showed the welcome and the pet; it held " << tree.size() << " nodes";
    const auto artifacts = std::filesystem::path(PEMBLY_ARTIFACTS_DIR);
    std::filesystem::create_directories(artifacts);
    {
        std::ofstream dump(artifacts / ("atspi-tree-" + words.locale + ".txt"));
        for (const auto& n : tree) {
            dump << std::string(static_cast<std::size_t>(n.depth) * 2, ' ') << "[" << n.role << "] \"" << n.name
                 << "\"";
            if (!n.description.empty()) dump << " (" << n.description << ")";
            dump << "  {" << n.window << "}\n";
        }
    }

    // Every control of the main window has a name, none shared with another.
    std::map<std::string, int> names;
    int controls = 0;
    for (const auto& n : tree) {
        if (n.window != "Pembly Nook" || !kControlRoles.contains(n.role) || n.has("invisible")) continue;
        ++controls;
        EXPECT_FALSE(n.name.empty()) << "a nameless " << n.role;
        if (!n.name.empty()) ++names[n.name];
    }
    EXPECT_GT(controls, 10);
    for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << "\"" << name << "\" names " << count << " controls";

    // Ask is off while signed out, and says why.
    const auto ask = std::find_if(tree.begin(), tree.end(),
                                  [&](const Node& n) { return n.role == "push button" && n.name == words.open_ask; });
    ASSERT_NE(ask, tree.end());
    EXPECT_EQ(ask->description, words.ask_needs_account);

    // A button keeps its words on one line, the longest of them too: as tall as Next.
    const auto button_height = [&](const std::string& name) {
        const auto found = std::find_if(tree.begin(), tree.end(),
                                        [&](const Node& n) { return n.role == "push button" && n.name == name; });
        return found == tree.end() ? 0 : found->height;
    };
    EXPECT_GT(button_height(words.next), 0);
    EXPECT_LE(button_height(words.practise), button_height(words.next) + 2) << "\"" << words.practise << "\" wraps";

    // The pet is a button named for it, in the pet's own window.
    const auto pet =
        std::find_if(tree.begin(), tree.end(), [&](const Node& n) { return n.name.starts_with(words.pet); });
    ASSERT_NE(pet, tree.end());
    EXPECT_EQ(pet->role, "push button");
    EXPECT_NE(pet->window, "Pembly Nook");

    // The keyboard meets the welcome first: Tab from the window's start reaches its Next,
    // then its Skip.
    const std::string focus = "DISPLAY=" + session.display() + " xdotool windowfocus --sync " + main->id;
    ASSERT_EQ(std::system(focus.c_str()), 0);
    std::this_thread::sleep_for(300ms);
    for (const std::string& expected : {words.next, words.skip}) {
        const std::string tab = "DISPLAY=" + session.display() + " xdotool key Tab";
        ASSERT_EQ(std::system(tab.c_str()), 0);
        std::optional<Node> at;
        EXPECT_TRUE(session.wait_until(
            [&] {
                at = reader.focused();
                return at && at->name == expected;
            },
            5s))
            << "Tab reached \"" << (at ? at->name : std::string("nothing")) << "\", not \"" << expected << "\"";
    }
    std::this_thread::sleep_for(300ms);
    (void)session.screenshot(main->id, artifacts / ("main-window-" + words.locale + ".png"));
    // The window's end, where the reminder practice stands.
    const std::string end = "DISPLAY=" + session.display() + " xdotool key End";
    ASSERT_EQ(std::system(end.c_str()), 0);
    std::this_thread::sleep_for(500ms);
    (void)session.screenshot(main->id, artifacts / ("main-window-" + words.locale + "-end.png"));
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowAccessibility, ::testing::ValuesIn(kWords),
                         [](const ::testing::TestParamInfo<Words>& language) { return language.param.locale; });

}  // namespace
