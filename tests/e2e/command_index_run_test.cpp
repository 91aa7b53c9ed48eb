// What the pages of the real program call while it runs, held against the index of
// commands: each window calls only the commands on its view's list and the shell
// built-ins granted to it, and the commands kept dormant in page code are never called.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Json read_data(const std::string& name) {
    std::ifstream in(std::filesystem::path(PEMBLY_TEST_DATA) / "commands" / name);
    return Json::parse(in);
}

struct Call {
    std::string window;
    std::string command;
};

// Every "window `W` invoked `C`" line of the bridge trace.
std::vector<Call> traced_calls(const std::string& log) {
    static const std::regex line("window `([^`]+)` invoked `([^`]+)`");
    std::vector<Call> calls;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        calls.push_back({(*it)[1], (*it)[2]});
    }
    return calls;
}

TEST(CommandIndexAtRunTime, EachWindowCallsOnlyWhatItsViewMay) {
    e2e::XSession session;
    if (!session.ready()) GTEST_SKIP() << "Xvfb could not be started";
    // A pet to show, so the pet page runs its own calls too.
    const auto data = session.home() / ".local/share/com.pemblynook.zorvy";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"activePetId":"p1","pets":[{"id":"p1","name":"Pip"}],"localeInitialized":true,)"
        << R"("launchAtStartupMigrationVersion":1})";
    ASSERT_TRUE(session.start_program({}));
    ASSERT_TRUE(session.wait_for_log(e2e::kMainPageShown, 40s)) << session.program_log();
    ASSERT_TRUE(session.wait_for_log("window `pet` invoked `set_pet_renderer_ready`", 30s)) << session.program_log();
    // Long enough for the pages' five-second polls to come round twice.
    std::this_thread::sleep_for(12s);
    const std::string log = session.program_log();

    const Json index = read_data("command_index.json");
    const Json grants = read_data("builtin_grants.json");
    std::map<std::string, std::set<std::string>> allowed;
    for (const auto& [view, list] : index.at("views").items()) {
        for (const auto& name : list) allowed[view].insert(name.get<std::string>());
    }
    for (const auto& [name, view] : index.at("undefined").items()) allowed[view.get<std::string>()].insert(name);

    std::set<std::string> windows_seen;
    for (const auto& [window, command] : traced_calls(log)) {
        windows_seen.insert(window);
        if (command.starts_with("plugin:")) {
            bool granted = false;
            if (grants.contains(command)) {
                for (const auto& granted_window : grants.at(command)) granted = granted || granted_window == window;
            }
            EXPECT_TRUE(granted) << window << " called " << command;
            continue;
        }
        EXPECT_FALSE(index.at("dormant").contains(command)) << window << " called the dormant " << command;
        EXPECT_TRUE(allowed[window].contains(command)) << window << " called " << command;
    }
    // The check means something only if the windows really ran.
    for (const char* window : {"main", "pet"}) EXPECT_TRUE(windows_seen.contains(window)) << window;
    EXPECT_EQ(log.find("not allowed by ACL"), std::string::npos) << log;
}

}  // namespace
