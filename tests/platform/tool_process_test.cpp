// The child-process runner with /bin/sh as the child: caps, UTF-8, input,
// exit codes, time-outs and processes that outlive the child.
#include "platform/tool_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace {

using platform::ToolProcessRequest;

ToolProcessRequest shell(const std::string& script) {
    ToolProcessRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", script};
    request.time_limit = std::chrono::seconds(20);
    return request;
}

// The scripts below start processes that sleep a minute. A runner that waits for them
// (a missed kill, pipes read until the last holder closes them) answers only after that
// minute, so the checks on how long a run took leave room for a loaded machine, where a
// sanitized build can take seconds to start a process, and still tell the two apart.
constexpr auto kSleeperMinute = std::chrono::seconds(60);
constexpr auto kSlowMachineRoom = std::chrono::seconds(15);
static_assert(std::chrono::seconds(20) + kSlowMachineRoom < kSleeperMinute, "the longest time limit used is 20 s");

platform::ToolProcessRun run_ok(const ToolProcessRequest& request) {
    auto run = platform::run_tool_process(request);
    EXPECT_TRUE(run) << (run ? "" : run.error().message);
    return run ? *run : platform::ToolProcessRun{};
}

const std::string kMarker = "\n\xE2\x80\xA6[truncated]";

TEST(ToolProcess, CutsOutputAtItsCapOnACharacterBoundary) {
    auto exact = run_ok(shell("head -c 200000 /dev/zero | tr '\\0' a"));
    EXPECT_EQ(exact.stdout_text.size(), 200000u);
    EXPECT_FALSE(exact.truncated);

    auto over = run_ok(shell("head -c 200001 /dev/zero | tr '\\0' a"));
    EXPECT_EQ(over.stdout_text, std::string(200000, 'a') + kMarker);
    EXPECT_TRUE(over.truncated);

    // A three-byte character starting at index 199999 is dropped whole.
    auto split = run_ok(shell("head -c 199999 /dev/zero | tr '\\0' a; printf '\\342\\202\\254tail'"));
    EXPECT_EQ(split.stdout_text, std::string(199999, 'a') + kMarker);

    auto err = run_ok(shell("echo short; head -c 60000 /dev/zero | tr '\\0' e >&2"));
    EXPECT_EQ(err.stdout_text, "short\n");
    EXPECT_EQ(err.stderr_text, std::string(50000, 'e') + kMarker);
    EXPECT_TRUE(err.truncated);
}

TEST(ToolProcess, OutputThatIsNotUtf8ReadsEmpty) {
    auto run = run_ok(shell("printf 'ok\\377'; printf 'fine' >&2"));
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_EQ(run.stderr_text, "fine");
    // Invalid bytes beyond the cap still count.
    auto late = run_ok(shell("head -c 250000 /dev/zero | tr '\\0' a; printf '\\377'"));
    EXPECT_EQ(late.stdout_text, "");
}

TEST(ToolProcess, FeedsInputWhileReadingOutput) {
    auto request = shell("cat");
    request.input = "hello\nworld";
    EXPECT_EQ(run_ok(request).stdout_text, "hello\nworld");

    // The child fills its output pipe before it reads a large input: writing the
    // input first would wait forever.
    auto busy = shell("head -c 300000 /dev/zero | tr '\\0' o; wc -c");
    busy.input = std::string(1 << 20, 'i');
    auto run = run_ok(busy);
    EXPECT_TRUE(run.truncated);
    EXPECT_EQ(run.exit_code, 0);

    auto empty = shell("cat; echo end");
    empty.input = "";
    EXPECT_EQ(run_ok(empty).stdout_text, "end\n");
    EXPECT_EQ(run_ok(shell("cat; echo end")).stdout_text, "end\n");  // the null device
}

TEST(ToolProcess, ReportsExitCodesAndRunsInItsFolder) {
    EXPECT_EQ(run_ok(shell("exit 3")).exit_code, 3);
    EXPECT_EQ(run_ok(shell("kill -TERM $$")).exit_code, 128 + SIGTERM);
    testing_support::TempHome home;
    auto request = shell("pwd");
    request.working_folder = std::filesystem::canonical(home.root());
    EXPECT_EQ(run_ok(request).stdout_text, request.working_folder->string() + "\n");
}

TEST(ToolProcess, MissingProgramIsNotFound) {
    ToolProcessRequest request;
    request.program = "/nonexistent/powershell";
    auto run = platform::run_tool_process(request);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, platform::ToolProcessError::Kind::program_not_found);
}

bool process_gone(pid_t pid) {
    // Gone, or a zombie waiting for its new parent.
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        if (text.empty() || text.find(") Z") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ToolProcess, TimeOutKillsTheWholeProcessGroup) {
    testing_support::TempHome home;
    const auto pid_file = home.root() / "pid";
    auto request = shell("sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 60");
    request.time_limit = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    auto run = platform::run_tool_process(request);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, platform::ToolProcessError::Kind::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, request.time_limit + kSlowMachineRoom);
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_gone(grandchild));
}

// What the child starts ends with it, even a process that left the child's
// process group and session (setsid), and one whose parent went at once (a
// daemon's double fork): at the time-out, and when the child exits by itself.
TEST(ToolProcess, NothingTheChildStartedOutlivesTheRun) {
    struct Case {
        const char* name;
        const char* start;  // starts a process that writes its pid to "$1" and sleeps
        bool exits;         // the child exits by itself, else it runs into the time limit
    };
    const Case cases[] = {
        {"own session, time-out", "setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' sh \"$1\" &", false},
        {"own session, exit", "setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' sh \"$1\" &", true},
        {"daemon, time-out", "(setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' sh \"$1\" &)", false},
        {"daemon, exit", "(setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' sh \"$1\" &)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A slow machine (a sanitized build) may reach the time limit before the
        // process is started; the case is then tried again with more time.
        for (const int limit_seconds : {1, 5, 20}) {
            testing_support::TempHome home;
            const auto pid_file = home.root() / "pid";
            const std::string wait_for_pid = "\nwhile [ ! -s \"$1\" ]; do sleep 0.01; done; ";
            auto request = shell(std::string(c.start) + wait_for_pid + (c.exits ? "exit 0" : "sleep 60"));
            request.arguments.push_back("sh");
            request.arguments.push_back(pid_file.string());
            request.time_limit = std::chrono::seconds(c.exits ? 20 : limit_seconds);
            const auto start = std::chrono::steady_clock::now();
            auto run = platform::run_tool_process(request);
            EXPECT_LT(std::chrono::steady_clock::now() - start, request.time_limit + kSlowMachineRoom);
            if (c.exits) {
                ASSERT_TRUE(run) << run.error().message;
                EXPECT_EQ(run->exit_code, 0);
            } else {
                ASSERT_FALSE(run);
                EXPECT_EQ(run.error().kind, platform::ToolProcessError::Kind::timed_out);
            }
            pid_t started = 0;
            std::ifstream(pid_file) >> started;
            if (started == 0 && !c.exits && limit_seconds < 20) continue;
            ASSERT_GT(started, 0);
            EXPECT_TRUE(process_gone(started));
            if (!process_gone(started)) ::kill(started, SIGKILL);
            break;
        }
    }
    // Only the runner of each child adopts orphans, never this process.
    int subreaper = -1;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
    EXPECT_EQ(subreaper, 0);
}

TEST(ToolProcess, AnswersWhenSomethingTheChildStartedHoldsThePipes) {
    auto request = shell("echo started; sleep 60 & exit 0");
    request.drain_after_exit = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    auto run = run_ok(request);
    EXPECT_EQ(run.stdout_text, "started\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kSlowMachineRoom);
}

// A /proc file's bytes; empty for a process that is gone meanwhile.
std::string read_proc(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The live processes whose command line names `marker` (not zombies).
std::vector<pid_t> processes_naming(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_proc(entry.path() / "cmdline").find(marker) == std::string::npos) continue;
        if (read_proc(entry.path() / "stat").find(") Z") != std::string::npos) continue;
        found.push_back(std::stoi(name));
    }
    return found;
}

// A script that keeps forking: a chain a thousand processes deep, each starting the
// next and then starting a short sleep again and again. Ended one level at a time,
// such a tree takes seconds and outlives a give-up. Each process ends by itself
// after about ten seconds, so a run that failed to end them leaves nothing for long.
constexpr const char* kSwarmLevel = R"sh(n=$1
if [ "$n" -gt 0 ]; then sh "$0" $((n - 1)) & fi
end=$(( $(date +%s) + 10 ))
while [ "$(date +%s)" -lt "$end" ]; do sleep 0.2; done
)sh";
constexpr int kSwarmDepth = 1000;

// At its time limit the whole swarm ends within about a second, and nothing of it is
// left a second after the answer.
TEST(ToolProcess, ASwarmThatKeepsForkingEndsAtTheTimeLimit) {
    testing_support::TempHome home;
    const auto worker = home.root() / "swarm-level.sh";
    std::ofstream(worker) << kSwarmLevel;
    auto request = shell("sh \"$1\" " + std::to_string(kSwarmDepth) + "; sleep 60");
    request.arguments.push_back("sh");
    request.arguments.push_back(worker.string());
    request.time_limit = std::chrono::seconds(3);
    const auto start = std::chrono::steady_clock::now();
    auto run = platform::run_tool_process(request);
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, platform::ToolProcessError::Kind::timed_out);
    const auto past_limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(answered - start - request.time_limit);
    std::cout << "answered " << past_limit.count() << " ms after the time limit\n";
    EXPECT_LT(past_limit, std::chrono::milliseconds(1500));

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto survivors = processes_naming(worker.string());
    EXPECT_TRUE(survivors.empty()) << survivors.size() << " processes outlived the run";
    // Whatever a failed run left ends here, not on the machine.
    for (int round = 0; round < 200 && !processes_naming(worker.string()).empty(); ++round) {
        for (const pid_t pid : processes_naming(worker.string())) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A script may start only so many processes: a bound above what the user runs now,
// which everything it starts inherits.
TEST(ToolProcess, AScriptMayStartOnlySoManyProcesses) {
    auto run = run_ok(shell("grep 'Max processes' /proc/self/limits"));
    std::istringstream limits(run.stdout_text);
    std::string max, processes, soft;
    limits >> max >> processes >> soft;
    ASSERT_FALSE(soft.empty()) << run.stdout_text;
    ASSERT_NE(soft, "unlimited");
    std::uint64_t threads_now = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::istringstream status(read_proc(entry.path() / "status"));
        bool ours = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:\t", 0) == 0) ours = std::stoul(line.substr(5)) == ::getuid();
            if (ours && line.rfind("Threads:\t", 0) == 0) threads_now += std::stoull(line.substr(9));
        }
    }
    EXPECT_LE(std::stoull(soft), threads_now + 1024 + 512) << "room for what started or ended meanwhile";
}

}  // namespace
