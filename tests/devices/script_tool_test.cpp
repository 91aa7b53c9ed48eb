// The script tool with a stand-in "powershell" on PATH that checks the
// argument shape and runs the script with /bin/sh.
#include "devices/script_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/env_override.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using devices::DeviceToolError;

// The temporary stream closes at the end of its statement, so the text is on disk before the mode
// changes and the program runs; owner_all includes the execute bit that a PATH lookup needs.
void write_program(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

class ScriptToolTest : public ::testing::Test {
protected:
    // home_ is declared before path_ because its root goes into PATH here. The system folders stay
    // behind it so that scripts still find tr and sleep.
    ScriptToolTest() : path_({{"PATH", (home_.root() / "bin").string() + ":/usr/bin:/bin"}}) {
        fs::create_directories(home_.root() / "bin");
        fs::create_directories(home_.root() / "Documents");
        write_program(home_.root() / "bin/powershell",
                      "[ \"$#\" = 2 ] && [ \"$1\" = -Command ] || { echo \"bad argv: $*\" >&2; exit 64; }\n"
                      "exec /bin/sh -c \"$2\"\n");
    }
    fs::path home() const { return home_.root(); }

    testing_support::TempHome home_;
    testing_support::EnvOverride path_;
};

const devices::GrantedRoots kRoots = {"Documents"};

TEST_F(ScriptToolTest, RunsTheScriptAsOneArgumentInTheHomeFolder) {
    devices::ScriptArgs args;
    args.script = "pwd; echo \"$HOME/x\"; echo 'a b; c' >&2; exit 1";
    auto run = devices::run_shell_script_blocking(args, kRoots);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->stdout_text, "~\n~/x\n");
    EXPECT_EQ(run->stderr_text, "a b; c\n");
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_FALSE(run->success);
    const auto json = devices::to_json(*run);
    // The JSON keeps insertion order; sorted keys would put exitCode first.
    EXPECT_EQ(json.begin().key(), "stdout");
    EXPECT_EQ(json["exitCode"], 1);
}

TEST_F(ScriptToolTest, WorkingFolderFollowsThePathPolicy) {
    devices::ScriptArgs args;
    args.script = "pwd";
    // Both spellings mean the home folder, which needs no granted root.
    for (const char* home_word : {"", "~"}) {
        args.cwd = home_word;
        EXPECT_EQ(devices::run_shell_script_blocking(args, {})->stdout_text, "~\n");
    }
    args.cwd = "~/Documents";
    EXPECT_EQ(devices::run_shell_script_blocking(args, kRoots)->stdout_text, "~/Documents\n");
    args.cwd = "Documents/../bin";
    EXPECT_EQ(devices::run_shell_script_blocking(args, kRoots).error(),
              (DeviceToolError{"permission_required", "path must not contain '..'"}));
    // bin exists in the home folder but lies outside the granted Documents.
    args.cwd = "bin";
    EXPECT_EQ(devices::run_shell_script_blocking(args, kRoots).error().code, "permission_required");
}

TEST_F(ScriptToolTest, PrefersPwshAndAnswersWhenNeitherIsThere) {
    write_program(home() / "bin/pwsh", "echo pwsh \"$1\"\n");
    devices::ScriptArgs args;
    args.script = "echo ignored";
    EXPECT_EQ(devices::run_shell_script_blocking(args, {})->stdout_text, "pwsh -Command\n");

    // Documents exists but holds no programs, so neither name is found, even on a machine with its
    // own pwsh.
    testing_support::EnvOverride empty_path({{"PATH", (home() / "Documents").string()}});
    EXPECT_EQ(devices::run_shell_script_blocking(args, {}).error(),
              (DeviceToolError{"unsupported", "powershell not available on this device"}));
}

TEST_F(ScriptToolTest, TimeLimitOfZeroIsOneSecond) {
    devices::ScriptArgs args;
    args.script = "sleep 10";
    // Zero is raised to one second, as the message shows, and the ten-second sleep outlasts it.
    args.timeout_secs = 0;
    EXPECT_EQ(devices::run_shell_script_blocking(args, {}).error(),
              (DeviceToolError{"timeout", "powershell exceeded 1s"}));
}

TEST_F(ScriptToolTest, StandardInputReachesTheScript) {
    devices::ScriptArgs args;
    args.script = "tr a-z A-Z";
    // tr stops at end of input, so the pipe must be closed after the text.
    args.stdin_text = "shout";
    EXPECT_EQ(devices::run_shell_script_blocking(args, {})->stdout_text, "SHOUT");
}

TEST(ScriptCapability, RefusesWhileSwitchedOff) {
    devices::DeviceToolsState state;
    EXPECT_TRUE(devices::require_script_capability(state));
    state.script_enabled = false;
    EXPECT_EQ(devices::require_script_capability(state).error(),
              (DeviceToolError{"capability_not_allowed", "script execution is disabled in settings"}));
}

TEST(ScriptCapability, HomeIsNeededForTheDefaultFolder) {
    testing_support::EnvOverride env({{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
    devices::ScriptArgs args;
    args.script = "true";
    EXPECT_EQ(devices::run_shell_script_blocking(args, {}).error(),
              (DeviceToolError{"internal", "home directory unavailable"}));
}

}  // namespace
