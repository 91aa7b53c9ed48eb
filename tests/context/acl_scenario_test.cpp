// The permission table as pages meet it: through the shell's command road.
#include <gtest/gtest.h>

#include "driver/harness.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(BuiltinPermissions, PagesAreCheckedBeforeABuiltInRuns) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    struct Case {
        const char* window;
        const char* command;
        base::Json args;
        const char* error;
    };
    const Case cases[] = {
        // Granted but not offered by this shell yet: the shell's own not-found answer.
        {"ask", "plugin:window|start_dragging", base::Json::object(), "Command plugin:window|start_dragging not found"},
        {"ask", "plugin:updater|check", base::Json::object(), "Command plugin:updater|check not allowed by ACL"},
        {"pet", "plugin:process|exit", base::Json::object(), "Command plugin:process|exit not allowed by ACL"},
        {"main", "plugin:dialog|save", base::Json::object(), "Command plugin:dialog|save not allowed by ACL"},
        {"pet", "plugin:opener|open_url", base::Json{{"url", "file:///etc/passwd"}},
         "Not allowed to open url file:///etc/passwd"},
        {"ask", "plugin:opener|open_url", base::Json{{"url", "javascript:alert(1)"}},
         "Not allowed to open url javascript:alert(1)"},
    };
    for (const auto& c : cases) {
        auto reply = harness.invoke(c.window, c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.window << " " << c.command;
        EXPECT_EQ(reply.value, c.error) << c.window << " " << c.command;
    }
    // Program commands are not in the table.
    EXPECT_TRUE(harness.invoke("reminder", "get_wellness_system_state", base::Json::object()).ok);
    EXPECT_FALSE(harness.exit_code().has_value()) << "a refused exit request changes nothing";
}

}  // namespace
