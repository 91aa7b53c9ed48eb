// The device tool commands on the running program, as pages call them.
#include "commands/device_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "context/endpoints.hpp"
#include "driver/harness.hpp"
#include "support/api_server.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;

struct Program {
    Program() : server(home.root()), harness(options()) {
        harness.start();
        fs::create_directories(home.root() / "Documents");
        std::ofstream(home.root() / "Documents/a.txt") << "hello";
    }
    driver::HarnessOptions options() {
        driver::HarnessOptions options;
        options.on_app_built = [this](const shell::App& app) {
            auto endpoints = context::with_endpoints(context::service_endpoints(app),
                                                     Json{{"geocoder", server.base_url()}});
            endpoints->ca_file = server.ca_file();
            app.try_state<context::ServiceEndpointsState>()->replace(*endpoints);
        };
        return options;
    }
    driver::InvokeReply call(const std::string& window, const std::string& name, Json payload) {
        return harness.invoke(window, name, std::move(payload));
    }

    testing_support::TempHome home;
    testing_support::EnvOverride config{{"XDG_CONFIG_HOME", std::nullopt}};
    testing_support::ApiServer server;
    driver::Harness harness;
};

const Json kRoots = Json::array({"Documents"});

TEST(DeviceCommandRows, AnswerResultsAndErrorObjects) {
    Program program;
    auto read = program.call("main", "device_fs_read", {{"args", {{"path", "Documents/a.txt"}}}, {"grantedRoots", kRoots}});
    ASSERT_TRUE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value.dump(), R"({"content":"hello","size":5,"truncated":false,"lines":1})");

    auto stat = program.call("main", "device_fs_stat", {{"args", Json::array({"Documents/a.txt"})}, {"grantedRoots", kRoots}});
    EXPECT_EQ(stat.value.at("name"), "a.txt");

    auto missing = program.call("main", "device_fs_stat", {{"args", {{"path", "Documents/b"}}}, {"grantedRoots", kRoots}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, (Json{{"code", "not_found"}, {"message", "no such file or directory: Documents/b"}}));

    auto refused = program.call("pet", "device_fs_read", {{"args", {{"path", "Documents/a.txt"}}}, {"grantedRoots", kRoots}});
    EXPECT_EQ(refused.value, (Json{{"code", "permission_required"},
                                   {"message", "device tools are only available to the main window"}}));
}

// A search through a large tree or a copy of a large file must not hold the main thread,
// which draws every window.
TEST(DeviceCommandRows, TheFileToolsRunOffTheMainThread) {
    int file_tools = 0;
    for (const auto& row : commands::kDeviceCommandRows) {
        if (!row.name.starts_with("device_fs_")) continue;
        ++file_tools;
        EXPECT_NE(row.kind, commands::CommandKind::Sync) << row.name;
    }
    EXPECT_GE(file_tools, 14);
}

TEST(DeviceCommandRows, ArgumentErrorsAreTexts) {
    Program program;
    auto no_args = program.call("main", "device_fs_list", Json::object());
    EXPECT_FALSE(no_args.ok);
    ASSERT_TRUE(no_args.value.is_string());
    EXPECT_TRUE(no_args.value.get<std::string>().starts_with("invalid args `args` for command `device_fs_list`"));
    auto no_roots = program.call("main", "device_fs_list", {{"args", {{"path", "Documents"}}}});
    EXPECT_TRUE(no_roots.value.get<std::string>().starts_with("invalid args `grantedRoots`"));
    auto null_roots = program.call("main", "device_fs_list", {{"args", {{"path", "Documents"}}}, {"grantedRoots", nullptr}});
    EXPECT_NE(null_roots.value.get<std::string>().find("a sequence"), std::string::npos);
    auto null_args = program.call("main", "device_fs_stat", {{"args", nullptr}, {"grantedRoots", kRoots}});
    EXPECT_NE(null_args.value.get<std::string>().find("struct FsStatArgs"), std::string::npos);
    auto browser = program.call("main", "device_browser_open", {{"args", "x"}});
    EXPECT_TRUE(browser.value.is_string());
    auto open = program.call("main", "device_browser_open", {{"args", Json::object()}});
    EXPECT_EQ(open.value, (Json{{"code", "unsupported"}, {"message", "browser.open is macOS only"}}));
}

TEST(DeviceCommandRows, TheScriptSwitchLivesInMemory) {
    Program program;
    EXPECT_FALSE(program.call("main", "set_device_script_enabled", {{"enabled", "yes"}}).ok);
    auto off = program.call("main", "set_device_script_enabled", {{"enabled", false}});
    EXPECT_EQ(off.value, Json(false));
    auto script = program.call("main", "device_script_shell",
                               {{"args", {{"script", "echo hi"}}}, {"grantedRoots", Json::array()}});
    EXPECT_EQ(script.value, (Json{{"code", "capability_not_allowed"},
                                  {"message", "script execution is disabled in settings"}}));
    EXPECT_EQ(program.call("main", "set_device_script_enabled", {{"enabled", true}}).value, Json(true));
    auto jxa = program.call("main", "device_script_jxa", {{"args", {{"script", "x"}}}, {"grantedRoots", Json::array()}});
    EXPECT_EQ(jxa.value.at("message"), "script.jxa is macOS only");
}

TEST(DeviceCommandRows, GeocodingGoesToTheConfiguredService) {
    Program program;
    ASSERT_TRUE(program.server.ready());
    program.server.reply(200, R"([{"lat":"1.5","lon":"2.5","display_name":"Somewhere"}])");
    auto places = program.call("main", "device_location_geocode", {{"args", {{"query", "somewhere"}}}});
    ASSERT_TRUE(places.ok) << places.value.dump();
    EXPECT_EQ(places.value.at("places").at(0).at("name"), "Somewhere");
    auto upload = program.call("main", "device_fs_upload",
                               {{"args", {{"path", "Documents/a.txt"}}}, {"grantedRoots", kRoots}, {"bucket", ""},
                                {"uid", "u"}, {"idToken", "t"}});
    EXPECT_EQ(upload.value.at("code"), "unsupported");
}

}  // namespace
