// The tray icon on a real panel: as a StatusNotifierItem where the panel hosts those,
// and as an old-style tray icon where the program's bus has no host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "session_desktop.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 30s;

bool installed(const char* program) { return std::filesystem::exists(program); }

std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

class TrayOnPanel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
        for (const char* program : {"/usr/bin/xfce4-panel", "/usr/bin/dbus-daemon", "/usr/bin/gdbus"}) {
            if (!installed(program)) GTEST_SKIP() << program << " is not installed";
        }
        panel_bus.emplace(session.home(), session.display());
        ASSERT_TRUE(panel_bus->ready());
    }

    void start_panel() {
        panel.emplace(session.home(), session.display(), *panel_bus);
        ASSERT_TRUE(panel->wait_until_hosting(kStartLimit)) << panel->log();
    }

    std::optional<e2e::XWindow> status_icon() {
        for (const auto& window : session.windows()) {
            if (window.title == "Pembly Nook" && window.width <= 64 && window.viewable) return window;
        }
        return std::nullopt;
    }

    bool wait_for_start_up() {
        return session.wait_until([&] { return session.window_labelled("reminder").has_value(); }, kStartLimit);
    }
    bool main_visible() {
        auto main = session.window_labelled("main");
        return main && main->viewable;
    }

    // The bus name of the one item the panel's watcher knows, once it knows one.
    std::optional<std::string> registered_item() {
        static const std::regex item(R"('(org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+)/StatusNotifierItem')");
        std::optional<std::string> name;
        session.wait_until(
            [&] {
                auto answer = panel_bus->gdbus(
                    "call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m "
                    "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
                std::smatch match;
                if (answer && std::regex_search(*answer, match, item)) name = match[1];
                return name.has_value();
            },
            kStartLimit);
        return name;
    }

    std::string menu_layout(const std::string& item) {
        return panel_bus
            ->gdbus("call --session -d " + item +
                    " -o /StatusNotifierItem/Menu -m com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'")
            .value_or("");
    }

    e2e::XSession session;
    std::optional<e2e::SessionBus> panel_bus;
    std::optional<e2e::XfcePanel> panel;
};

TEST_F(TrayOnPanel, TheHostsActivateShowsTheMainWindowAndTheMenuIsExported) {
    ASSERT_NO_FATAL_FAILURE(start_panel());
    session.add_environment(panel_bus->environment_variable());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    auto item = registered_item();
    ASSERT_TRUE(item.has_value()) << session.program_log();
    ASSERT_FALSE(main_visible());

    auto properties = panel_bus->gdbus("call --session -d " + *item +
                                       " -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.GetAll "
                                       "org.kde.StatusNotifierItem");
    ASSERT_TRUE(properties.has_value());
    for (const char* expected :
         {"'Category': <'ApplicationStatus'>", "'Status': <'Active'>", "'Title': <'Pembly Nook'>",
          "'ItemIsMenu': <false>", "'Menu': <objectpath '/StatusNotifierItem/Menu'>", "'IconPixmap': <[(16, 16,"}) {
        EXPECT_NE(properties->find(expected), std::string::npos) << expected << "\n" << *properties;
    }

    static const std::regex label(R"('label': <'([^']*)'>)");
    const auto labels = all_matches(menu_layout(*item), label);
    // A new user has no pet yet: the pet's item says so.
    const std::vector<std::string> top = {"Open Pemblynook", "Hide Pet (no pet yet)", "Exit"};
    for (const auto& text : top) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
    }

    // What a left click on the panel sends.
    ASSERT_TRUE(panel_bus->gdbus("call --session -d " + *item +
                                 " -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0"));
    EXPECT_TRUE(session.wait_until([&] { return main_visible(); }, 10s)) << session.program_log();

    // The exported menu follows the window, and a click on its item arrives as a choice.
    // The menu may be laid out once more meanwhile, which renumbers its items: like a
    // panel, the test clicks the item of the layout it read last.
    static const std::regex close_item(R"(<\((\d+), \{[^}]*'label': <'Close Pemblynook'>)");
    std::smatch match;
    std::string layout;
    ASSERT_TRUE(session.wait_until(
        [&] {
            layout = menu_layout(*item);
            if (!std::regex_search(layout, match, close_item)) return false;
            const std::string id = match[1];
            return panel_bus
                ->gdbus("call --session -d " + *item + " -o /StatusNotifierItem/Menu -m " +
                        "com.canonical.dbusmenu.Event -- " + id + " clicked '<0>' 0")
                .has_value();
        },
        10s))
        << layout;
    EXPECT_TRUE(session.wait_until([&] { return !main_visible(); }, 10s)) << session.program_log();
}

TEST_F(TrayOnPanel, WithoutAHostOnItsBusTheProgramShowsAClickableStatusIcon) {
    if (!installed("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_NO_FATAL_FAILURE(start_panel());
    // The program's own bus has no watcher; the panel still hosts old-style icons on the display.
    e2e::SessionBus empty_bus(session.home(), session.display());
    ASSERT_TRUE(empty_bus.ready());
    session.add_environment(empty_bus.environment_variable());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    ASSERT_FALSE(main_visible());

    std::optional<e2e::XWindow> icon;
    ASSERT_TRUE(session.wait_until([&] { return (icon = status_icon()).has_value(); }, kStartLimit))
        << session.program_log();

    const std::string click = "DISPLAY=" + session.display() + " /usr/bin/xdotool mousemove --window " + icon->id +
                              " " + std::to_string(icon->width / 2) + " " + std::to_string(icon->height / 2) +
                              " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(session.wait_until([&] { return main_visible(); }, 10s)) << session.program_log();
}

// At login the program may well start before the panel: it shows the old-style icon
// while nothing hosts items, and moves to the panel's host once there is one.
TEST_F(TrayOnPanel, APanelThatStartsLaterTakesOverFromTheStatusIcon) {
    session.add_environment(panel_bus->environment_variable());
    ASSERT_TRUE(session.start_program({"--autostart"}));
    ASSERT_TRUE(wait_for_start_up()) << session.program_log();
    ASSERT_NO_FATAL_FAILURE(start_panel());
    auto item = registered_item();
    ASSERT_TRUE(item.has_value()) << session.program_log();
    EXPECT_TRUE(session.wait_until([&] { return !status_icon().has_value(); }, 10s))
        << "the panel shows the item once, not also the old-style icon";
    ASSERT_TRUE(panel_bus->gdbus("call --session -d " + *item +
                                 " -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0"));
    EXPECT_TRUE(session.wait_until([&] { return main_visible(); }, 10s)) << session.program_log();
}

}  // namespace
