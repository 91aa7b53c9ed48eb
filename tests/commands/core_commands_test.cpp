#include "commands/core_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/launch_at_login.hpp"
#include "core/small_commands.hpp"
#include "driver/harness.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

// The adapters on the running program; calls come from the test thread the way a
// page's call reaches an adapter, one reply each.
struct Program {
    Program() : store(std::make_shared<platform::MemoryLoginEntryStore>()) {
        core::set_login_entry_store(store);
        harness.start();
        store->reset();
    }
    ~Program() { core::set_login_entry_store(nullptr); }

    shell::Reply call(void (*adapter)(shell::CommandCall), const std::string& name, base::Json payload) {
        std::promise<shell::Reply> answered;
        auto reply = answered.get_future();
        std::promise<void> ran;
        auto app = *harness.app();
        app.run_on_main_thread([&] {
            adapter(shell::CommandCall{name, app, "main", std::move(payload),
                                       shell::ReplyChannel([&](shell::Reply r) { answered.set_value(r); })});
            ran.set_value();
        });
        ran.get_future().get();
        // Asynchronous adapters answer from the runtime.
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) harness.settle();
        return reply.get();
    }

    testing_support::TempHome home;
    testing_support::EnvOverride config{{"XDG_CONFIG_HOME", std::nullopt}};
    std::shared_ptr<platform::MemoryLoginEntryStore> store;
    driver::Harness harness;
};

TEST(CoreExtraCommands, ReadTheirArgumentsAndAnswerOnce) {
    Program program;
    using commands::log_fusion_bubble_resolution_adapter;
    using commands::open_external_url_adapter;
    using commands::set_launch_at_startup_adapter;

    auto refused = program.call(set_launch_at_startup_adapter, "set_launch_at_startup", {{"enabled", "yes"}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(program.store->calls(platform::MemoryLoginEntryStore::Operation::read), 0)
        << "a mistyped argument never reaches the entry";

    auto enabled = program.call(set_launch_at_startup_adapter, "set_launch_at_startup", {{"enabled", true}});
    ASSERT_TRUE(enabled.success) << enabled.json;
    EXPECT_EQ(base::parse_json(enabled.json)->at("settings").at("launchAtStartup"), true);

    EXPECT_FALSE(program.call(open_external_url_adapter, "open_external_url", base::Json::object()).success);
    auto unsupported = program.call(open_external_url_adapter, "open_external_url", {{"url", " ftp://x "}});
    EXPECT_EQ(unsupported.json, R"("Unsupported URL scheme: ftp://x")");

    auto logged = program.call(log_fusion_bubble_resolution_adapter, "log_fusion_bubble_resolution",
                               {{"resolution", "join"}});
    EXPECT_TRUE(logged.success);
    EXPECT_EQ(logged.json, "null");
    EXPECT_FALSE(program.call(log_fusion_bubble_resolution_adapter, "log_fusion_bubble_resolution",
                              {{"resolution", 1}})
                     .success);
}

TEST(CoreExtraCommands, RuntimeRecordsAnswerWithoutAnError) {
    Program program;
    auto activity = program.call(commands::get_recent_input_activity_adapter, "get_recent_input_activity",
                                 base::Json::object());
    EXPECT_TRUE(activity.success);
    EXPECT_EQ(activity.json, R"({"available":false,"idleMs":null})");

    auto environment = program.call(commands::get_desktop_runtime_environment_adapter,
                                    "get_desktop_runtime_environment", base::Json::object());
    ASSERT_TRUE(environment.success);
    EXPECT_EQ(*base::parse_json(environment.json), core::desktop_runtime_environment());
}

}  // namespace
