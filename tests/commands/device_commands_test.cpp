// The device tool commands on the running program, as pages call them.
#include "commands/device_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "context/endpoints.hpp"
#include "driver/harness.hpp"
#include "support/api_server.hpp"
#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;

// A running program with a temporary home that holds Documents/a.txt, and with its geocoder
// address pointed at a local server. Tests build one each, so no file or setting carries over
// through the home.
struct Program {
    // Members are built in the order they are declared, not in the order of this list: the home
    // exists before the server asks for its root, and the server exists before the harness is
    // given the hook that uses it.
    Program() : server(home.root()), harness(options()) {
        harness.start();
        fs::create_directories(home.root() / "Documents");
        // The temporary stream closes at the end of the statement, so the five bytes are on disk
        // before a test reads them.
        std::ofstream(home.root() / "Documents/a.txt") << "hello";
    }
    driver::HarnessOptions options() {
        driver::HarnessOptions options;
        // The hook keeps a pointer to this object, so a Program must stay where it was built for
        // as long as its harness may call it.
        options.on_app_built = [this](const shell::App& app) {
            auto endpoints = context::with_endpoints(context::service_endpoints(app),
                                                     Json{{"geocoder", server.base_url()}});
            // The set is completed with the server's CA file before replace puts it in force, so
            // the app never sees the new address without it.
            endpoints->ca_file = server.ca_file();
            app.try_state<context::ServiceEndpointsState>()->replace(*endpoints);
        };
        return options;
    }
    driver::InvokeReply call(const std::string& window, const std::string& name, Json payload) {
        return harness.invoke(window, name, std::move(payload));
    }

    // The order of these members matters. The harness comes last, so it is destroyed first, while
    // the home, the environment and the server it relies on still exist.
    testing_support::TempHome home;
    // XDG_CONFIG_HOME, where set, takes the place of the home's own .config folder, so it is
    // overridden before the harness is built.
    testing_support::EnvOverride config{{"XDG_CONFIG_HOME", std::nullopt}};
    testing_support::ApiServer server;
    driver::Harness harness;
};

const Json kRoots = Json::array({"Documents"});

// Reads the file byte for byte, line ends included. A file that cannot be opened gives an empty
// string, not an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The answers of calls started together, as they come back on the pool's threads.
class Replies {
public:
    // Gives a callback that may run on any thread. It points back to this object, so the object
    // must outlive the calls, which taking as many replies as calls were made ensures. Notifying
    // under the lock keeps the taker from returning, and the object from going away, before the
    // callback is done with the condition variable.
    std::function<void(driver::InvokeReply)> giver() {
        return [this](driver::InvokeReply reply) {
            std::lock_guard lock(mutex_);
            replies_.push_back(std::move(reply));
            arrived_.notify_all();
        };
    }
    // Waits, without a time limit, until at least count replies are in, then hands them over and
    // leaves the list empty for the next round. Replies that came before the wait count too, since
    // the condition is tested first. They are in order of arrival, not in order of the calls.
    std::vector<driver::InvokeReply> take(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return replies_.size() >= count; });
        return std::exchange(replies_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<driver::InvokeReply> replies_;
};

TEST(DeviceCommandRows, AnswerResultsAndErrorObjects) {
    Program program;
    auto read = program.call("main", "device_fs_read", {{"args", {{"path", "Documents/a.txt"}}}, {"grantedRoots", kRoots}});
    ASSERT_TRUE(read.ok) << read.value.dump();
    // Comparing the dumped text also pins the order of the keys. "hello" has no line end and still
    // counts as one line.
    EXPECT_EQ(read.value.dump(), R"({"content":"hello","size":5,"truncated":false,"lines":1})");

    // The array form of the arguments works through the whole command, not just in the reader.
    auto stat = program.call("main", "device_fs_stat", {{"args", Json::array({"Documents/a.txt"})}, {"grantedRoots", kRoots}});
    EXPECT_EQ(stat.value.at("name"), "a.txt");

    // A failure of the tool itself is an object with a code and a message, and the message repeats
    // the path as the caller wrote it.
    auto missing = program.call("main", "device_fs_stat", {{"args", {{"path", "Documents/b"}}}, {"grantedRoots", kRoots}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, (Json{{"code", "not_found"}, {"message", "no such file or directory: Documents/b"}}));

    // The same call succeeded from "main" above, so the window's name alone causes this refusal.
    auto refused = program.call("pet", "device_fs_read", {{"args", {{"path", "Documents/a.txt"}}}, {"grantedRoots", kRoots}});
    EXPECT_EQ(refused.value, (Json{{"code", "permission_required"},
                                   {"message", "device tools are only available to the main window"}}));
}

// A search through a large tree or a copy of a large file must not hold the main thread,
// which draws every window.
TEST(DeviceCommandRows, TheFileToolsRunOffTheMainThread) {
    // The table is inspected without running anything. Counting the matching rows keeps the test
    // from passing on an empty selection, as it would if the name prefix changed.
    int file_tools = 0;
    for (const auto& row : commands::kDeviceCommandRows) {
        if (!row.name.starts_with("device_fs_")) continue;
        ++file_tools;
        EXPECT_NE(row.kind, commands::CommandKind::Sync) << row.name;
    }
    EXPECT_GE(file_tools, 14);
}

// Arguments that cannot be read are answered with a plain string, whereas failures of the tool are
// objects with a code. The calls go from a missing argument to a malformed one and end with one
// that reads well.
TEST(DeviceCommandRows, ArgumentErrorsAreTexts) {
    Program program;
    auto no_args = program.call("main", "device_fs_list", Json::object());
    EXPECT_FALSE(no_args.ok);
    ASSERT_TRUE(no_args.value.is_string());
    EXPECT_TRUE(no_args.value.get<std::string>().starts_with("invalid args `args` for command `device_fs_list`"));
    // The args are valid here, so reading goes on to the roots and the error names those.
    auto no_roots = program.call("main", "device_fs_list", {{"args", {{"path", "Documents"}}}});
    EXPECT_TRUE(no_roots.value.get<std::string>().starts_with("invalid args `grantedRoots`"));
    // A null is not treated like a missing key: it reaches the reader of the roots, which asks for
    // a sequence.
    auto null_roots = program.call("main", "device_fs_list", {{"args", {{"path", "Documents"}}}, {"grantedRoots", nullptr}});
    EXPECT_NE(null_roots.value.get<std::string>().find("a sequence"), std::string::npos);
    auto null_args = program.call("main", "device_fs_stat", {{"args", nullptr}, {"grantedRoots", kRoots}});
    EXPECT_NE(null_args.value.get<std::string>().find("struct FsStatArgs"), std::string::npos);
    auto browser = program.call("main", "device_browser_open", {{"args", "x"}});
    EXPECT_TRUE(browser.value.is_string());
    // An empty object is a complete set of arguments, since the record's fields are all optional.
    // The call therefore gets as far as the platform check and answers with an object.
    auto open = program.call("main", "device_browser_open", {{"args", Json::object()}});
    EXPECT_EQ(open.value, (Json{{"code", "unsupported"}, {"message", "browser.open is macOS only"}}));
}

TEST(DeviceCommandRows, TheScriptSwitchLivesInMemory) {
    Program program;
    // The text "yes" is not taken for a boolean.
    EXPECT_FALSE(program.call("main", "set_device_script_enabled", {{"enabled", "yes"}}).ok);
    auto off = program.call("main", "set_device_script_enabled", {{"enabled", false}});
    EXPECT_EQ(off.value, Json(false));
    // With the switch off, a script with good arguments is refused by the setting, and the code
    // tells this apart from an argument error.
    auto script = program.call("main", "device_script_shell",
                               {{"args", {{"script", "echo hi"}}}, {"grantedRoots", Json::array()}});
    EXPECT_EQ(script.value, (Json{{"code", "capability_not_allowed"},
                                  {"message", "script execution is disabled in settings"}}));
    EXPECT_EQ(program.call("main", "set_device_script_enabled", {{"enabled", true}}).value, Json(true));
    // Once the switch is on again the call passes it and meets the platform check, so the changed
    // message shows that the setting took effect.
    auto jxa = program.call("main", "device_script_jxa", {{"args", {{"script", "x"}}}, {"grantedRoots", Json::array()}});
    EXPECT_EQ(jxa.value.at("message"), "script.jxa is macOS only");
}

TEST(DeviceCommandRows, GeocodingGoesToTheConfiguredService) {
    Program program;
    ASSERT_TRUE(program.server.ready());
    // The service writes its coordinates as strings and calls the place display_name; the
    // command's answer carries that text as name.
    program.server.reply(200, R"([{"lat":"1.5","lon":"2.5","display_name":"Somewhere"}])");
    auto places = program.call("main", "device_location_geocode", {{"args", {{"query", "somewhere"}}}});
    ASSERT_TRUE(places.ok) << places.value.dump();
    EXPECT_EQ(places.value.at("places").at(0).at("name"), "Somewhere");
    // All the arguments are given, so the answer is the tool's own error object and not an
    // argument text.
    auto upload = program.call("main", "device_fs_upload",
                               {{"args", {{"path", "Documents/a.txt"}}}, {"grantedRoots", kRoots}, {"bucket", ""},
                                {"uid", "u"}, {"idToken", "t"}});
    EXPECT_EQ(upload.value.at("code"), "unsupported");
}

// The assistant's relay sends up to eight calls at once, and the file tools run side by
// side on the blocking pool: each change must see the ones before it.
TEST(DeviceCommandRows, PatchesMadeAtOnceKeepEveryEdit) {
    // Eight calls each edit a different line of one file. A patch replaces text in what it has
    // read, so if two calls worked from the same old content, the later write would lose the
    // earlier edit. Whether they overlap depends on scheduling, hence the ten rounds.
    Program program;
    constexpr int kCalls = 8;
    const fs::path file = program.home.root() / "Documents/notes.txt";
    Replies replies;
    for (int round = 0; round < 10; ++round) {
        std::ostringstream lines;
        for (int line = 0; line < kCalls; ++line) lines << "line " << line << "\n";
        // Rewriting the file is sound here because the previous round took all its replies, so no
        // patch is still under way.
        std::ofstream(file, std::ios::binary) << lines.str();
        for (int call = 0; call < kCalls; ++call) {
            const std::string line = "line " + std::to_string(call);
            program.harness.invoke_async(
                "main", "device_fs_patch",
                {{"args", {{"path", "Documents/notes.txt"}, {"oldString", line}, {"newString", line + " edited"}}},
                 {"grantedRoots", kRoots}},
                replies.giver());
        }
        for (const auto& reply : replies.take(kCalls)) ASSERT_TRUE(reply.ok) << reply.value.dump();
        const std::string text = read_text(file);
        for (int line = 0; line < kCalls; ++line) {
            EXPECT_NE(text.find("line " + std::to_string(line) + " edited\n"), std::string::npos)
                << "round " << round << ":\n"
                << text;
        }
    }
}

// A call that creates a new file (no overwrite) wins only if the name is still free when
// its file goes in; the others are told the name is taken.
TEST(DeviceCommandRows, CreatingCallsAtOnceLeaveOneWinner) {
    Program program;
    constexpr int kCalls = 4;
    std::ofstream(program.home.root() / "Documents/source.txt") << "copied";
    Replies replies;
    // The arguments come from a function because the writers send different contents, while the
    // copies are all alike.
    struct Case {
        const char* command;
        std::function<Json(int call)> args;
    };
    const Case cases[] = {
        {"device_fs_write",
         [](int call) {
             return Json{{"path", "Documents/new.txt"}, {"content", "writer " + std::to_string(call)}};
         }},
        {"device_fs_copy",
         [](int) {
             return Json{{"src", "Documents/source.txt"}, {"dst", "Documents/new.txt"}};
         }},
    };
    for (const Case& tool : cases) {
        for (int round = 0; round < 10; ++round) {
            // Frees the name for this round. In the very first round there is nothing to remove,
            // which is not an error.
            fs::remove(program.home.root() / "Documents/new.txt");
            for (int call = 0; call < kCalls; ++call) {
                program.harness.invoke_async("main", tool.command,
                                             {{"args", tool.args(call)}, {"grantedRoots", kRoots}}, replies.giver());
            }
            int won = 0;
            for (const auto& reply : replies.take(kCalls)) {
                if (reply.ok) {
                    ++won;
                    continue;
                }
                // Losing is an expected outcome, but just for this reason: another code would mean
                // a call failed on something other than the taken name.
                EXPECT_EQ(reply.value.at("code"), "already_exists") << tool.command << " " << reply.value.dump();
                EXPECT_NE(reply.value.at("message").get<std::string>().find("~/Documents/new.txt already exists"),
                          std::string::npos)
                    << reply.value.dump();
            }
            EXPECT_EQ(won, 1) << tool.command << " round " << round;
            // Looks for temporary files by the ".tmp-" in their names, after every call has
            // replied. Losers must clean up as well as the winner, so the count has to be zero.
            int left_behind = 0;
            for (const auto& entry : fs::directory_iterator(program.home.root() / "Documents")) {
                left_behind += entry.path().filename().string().find(".tmp-") != std::string::npos;
            }
            EXPECT_EQ(left_behind, 0) << tool.command;
        }
    }
}

}  // namespace
