/*
 * Runs commands through the started program as the main page would and compares the replies as
 * JSON text. A store in memory stands in for the login entry, so launch at startup can be switched
 * without the real one, and its call counts show which requests got that far. Each test builds its
 * own program with a temporary home.
 */
#include "commands/core_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "system/launch_at_login.hpp"
#include "system/desktop_queries.hpp"
#include "driver/harness.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

// The adapters on the running program; calls come from the test thread the way a
// page's call reaches an adapter, one reply each.
struct Program {
    Program() : store(std::make_shared<platform::MemoryLoginEntryStore>()), harness(options(store)) {
        harness.start();
        // Clears what starting the program did to the store, so a test counts only the calls it
        // causes itself.
        store->reset();
    }
    // The store is handed over in a hook because the app does not exist until the harness builds
    // it. The hook holds its own shared pointer, so the store stays alive as long as either side
    // needs it.
    static driver::HarnessOptions options(std::shared_ptr<platform::MemoryLoginEntryStore> store) {
        driver::HarnessOptions options;
        options.on_app_built = [store](const shell::App& app) { system_integration::set_login_entry_store(app, store); };
        return options;
    }

    // The command's reply through the dispatcher, as the main page gets it.
    shell::Reply call(const std::string& name, base::Json payload) {
        // The value is turned back into JSON text, so a string reply keeps its quotes and an empty
        // answer reads null.
        auto reply = harness.invoke("main", name, std::move(payload));
        return shell::Reply{reply.ok, reply.value.dump()};
    }

    testing_support::TempHome home;
    // Leaves the variable unset while the program runs, so a config folder from the surrounding
    // environment cannot replace the one in the temporary home.
    testing_support::EnvOverride config{{"XDG_CONFIG_HOME", std::nullopt}};
    // Must stay above the harness: the constructor passes the store to options() while building
    // the harness, so the store has to be built first.
    std::shared_ptr<platform::MemoryLoginEntryStore> store;
    driver::Harness harness;
};

TEST(CoreExtraCommands, ReadTheirArgumentsAndAnswerOnce) {
    Program program;

    auto refused = program.call("set_launch_at_startup", {{"enabled", "yes"}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(program.store->calls(platform::MemoryLoginEntryStore::Operation::read), 0)
        << "a mistyped argument never reaches the entry";

    auto enabled = program.call("set_launch_at_startup", {{"enabled", true}});
    ASSERT_TRUE(enabled.success) << enabled.json;
    EXPECT_EQ(base::parse_json(enabled.json)->at("settings").at("launchAtStartup"), true);

    EXPECT_FALSE(program.call("open_external_url", base::Json::object()).success);
    // The message shows the URL without its outer spaces, so trimming comes before the scheme
    // check.
    auto unsupported = program.call("open_external_url", {{"url", " ftp://x "}});
    EXPECT_EQ(unsupported.json, R"("Unsupported URL scheme: ftp://x")");

    auto logged = program.call("log_fusion_bubble_resolution",
                               {{"resolution", "join"}});
    EXPECT_TRUE(logged.success);
    EXPECT_EQ(logged.json, "null");
    EXPECT_FALSE(program.call("log_fusion_bubble_resolution",
                              {{"resolution", 1}})
                     .success);
}

TEST(CoreExtraCommands, RuntimeRecordsAnswerWithoutAnError) {
    Program program;
    auto activity = program.call("get_recent_input_activity",
                                 base::Json::object());
    // Having no activity to report counts as a successful answer, with available false and idleMs
    // null.
    EXPECT_TRUE(activity.success);
    EXPECT_EQ(activity.json, R"({"available":false,"idleMs":null})");

    auto environment = program.call("get_desktop_runtime_environment", base::Json::object());
    ASSERT_TRUE(environment.success);
    // Compared with what the function itself returns, so the check does not depend on the desktop
    // the test runs on.
    EXPECT_EQ(*base::parse_json(environment.json), system_integration::desktop_runtime_environment());
}

}  // namespace
