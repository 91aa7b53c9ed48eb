// The child-process runner with /bin/sh as the child: caps, UTF-8, input,
// exit codes, time-outs and processes that outlive the child.
#include "platform/tool_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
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

// Whether every process naming `marker` is gone within a few seconds (a killed
// process takes a moment to go); kills what is left, so nothing of a failed run
// stays on the machine.
bool none_left(const std::string& marker) {
    for (int i = 0; i < 100; ++i) {
        if (processes_naming(marker).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int round = 0; round < 200 && !processes_naming(marker).empty(); ++round) {
        for (const pid_t pid : processes_naming(marker)) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// `sleep` under a name of the test's own, found again by that name in /proc. (A
// script's $$ and $! would not do: in a namespace of its own they are the
// namespace's numbers, not the system's.)
std::filesystem::path marked_sleep(const std::filesystem::path& folder) {
    const auto link = folder / "marked-sleep";
    std::filesystem::create_symlink("/bin/sleep", link);
    return link;
}

TEST(ToolProcess, TimeOutKillsTheWholeProcessGroup) {
    testing_support::TempHome home;
    const auto sleeper = marked_sleep(home.root());
    auto request = shell("\"$1\" 60 & echo started > \"$2\"; \"$1\" 60");
    request.arguments.insert(request.arguments.end(), {"sh", sleeper.string(), (home.root() / "started").string()});
    request.time_limit = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    auto run = platform::run_tool_process(request);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, platform::ToolProcessError::Kind::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, request.time_limit + kSlowMachineRoom);
    ASSERT_TRUE(std::filesystem::exists(home.root() / "started"));
    EXPECT_TRUE(none_left(sleeper.string()));
}

// What the child starts ends with it, even a process that left the child's
// process group and session (setsid), and one whose parent went at once (a
// daemon's double fork): at the time-out, and when the child exits by itself.
void expect_nothing_outlives_the_run() {
    struct Case {
        const char* name;
        const char* start;  // starts "$2" (a marked sleep), which first writes to "$1"
        bool exits;         // the child exits by itself, else it runs into the time limit
    };
    const Case cases[] = {
        {"own session, time-out", "setsid sh -c 'echo started > \"$1\"; exec \"$2\" 60' sh \"$1\" \"$2\" &", false},
        {"own session, exit", "setsid sh -c 'echo started > \"$1\"; exec \"$2\" 60' sh \"$1\" \"$2\" &", true},
        {"daemon, time-out", "(setsid sh -c 'echo started > \"$1\"; exec \"$2\" 60' sh \"$1\" \"$2\" &)", false},
        {"daemon, exit", "(setsid sh -c 'echo started > \"$1\"; exec \"$2\" 60' sh \"$1\" \"$2\" &)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A slow machine (a sanitized build) may reach the time limit before the
        // process is started; the case is then tried again with more time.
        for (const int limit_seconds : {1, 5, 20}) {
            testing_support::TempHome home;
            const auto started_file = home.root() / "started";
            const auto sleeper = marked_sleep(home.root());
            const std::string wait_for_start = "\nwhile [ ! -s \"$1\" ]; do sleep 0.01; done; ";
            auto request = shell(std::string(c.start) + wait_for_start + (c.exits ? "exit 0" : "sleep 60"));
            request.arguments.insert(request.arguments.end(), {"sh", started_file.string(), sleeper.string()});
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
            const bool started = std::filesystem::exists(started_file);
            if (!started && !c.exits && limit_seconds < 20) continue;
            ASSERT_TRUE(started);
            EXPECT_TRUE(none_left(sleeper.string()));
            break;
        }
    }
}

TEST(ToolProcess, NothingTheChildStartedOutlivesTheRun) {
    expect_nothing_outlives_the_run();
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
    none_left(worker.string());  // whatever a failed run left ends here, not on the machine
}

// A swarm that no loop of looks and kills can end: a few hundred chains, each
// process of which starts its successor in a new session and exits, until the
// time given as "$1" (seconds since the epoch). No process lives long, none stays
// in the group or session of the one before, and there are always more.
constexpr const char* kReforkingSwarm = R"sh([ "$(date +%s)" -lt "$1" ] || exit 0
sleep 0.1
setsid sh "$0" "$1" &
)sh";
constexpr int kSwarmChains = 300;

struct SwarmRun {
    bool timed_out = false;
    std::int64_t answered_ms = -1;  // from the start of the run
};

// Runs the swarm under a time limit of two seconds; it would live for `life`.
SwarmRun run_reforking_swarm(const std::filesystem::path& worker, std::chrono::seconds life) {
    auto request = shell("end=$(( $(date +%s) + " + std::to_string(life.count()) + " )); i=0\n" + "while [ $i -lt " +
                         std::to_string(kSwarmChains) + " ]; do setsid sh \"$1\" $end & i=$((i + 1)); done\nsleep 60");
    request.arguments.insert(request.arguments.end(), {"sh", worker.string()});
    request.time_limit = std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    const auto run = platform::run_tool_process(request);
    SwarmRun result;
    result.timed_out = !run && run.error().kind == platform::ToolProcessError::Kind::timed_out;
    result.answered_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Runs `work` in a child process of the test, first as the user and group given
// (when set: the test is then root), and answers what it wrote, as `Answer`.
template <typename Answer, typename Work>
std::optional<Answer> in_child_process(std::optional<std::pair<uid_t, gid_t>> user, Work work) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->second, user->second, user->second) != 0 ||
                     ::setresuid(user->first, user->first, user->first) != 0)) {
            ::_exit(3);
        }
        ::prctl(PR_SET_DUMPABLE, 1);  // the change of user took it; the runner reads /proc/self
        const Answer answer = work();
        ::_exit(::write(fds[1], &answer, sizeof answer) == sizeof answer ? 0 : 4);
    }
    ::close(fds[1]);
    Answer answer{};
    const bool told = child > 0 && ::read(fds[0], &answer, sizeof answer) == sizeof answer;
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return told ? std::optional<Answer>(answer) : std::nullopt;
}

constexpr uid_t kNobody = 65534;

// At the time limit the swarm ends at once, all of it, whoever runs it: root, and
// an ordinary user (nobody, when the test runs as root, as it does in CI).
TEST(ToolProcess, AReforkingSwarmEndsAtTheTimeLimitForRootAndForAUser) {
    for (const bool as_nobody : {false, true}) {
        if (as_nobody && ::geteuid() != 0) continue;  // the first round ran as a user already
        SCOPED_TRACE(as_nobody ? "nobody" : ::geteuid() == 0 ? "root" : "this user");
        testing_support::TempHome home;
        const auto worker = home.root() / "reforking-swarm.sh";
        std::ofstream(worker) << kReforkingSwarm;
        if (as_nobody) {
            ASSERT_EQ(::chown(home.root().c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chown(worker.c_str(), kNobody, kNobody), 0);
        }
        constexpr auto kLife = std::chrono::seconds(60);
        const auto run = as_nobody ? in_child_process<SwarmRun>(std::pair{kNobody, gid_t{kNobody}},
                                                                [&] { return run_reforking_swarm(worker, kLife); })
                                   : std::optional<SwarmRun>(run_reforking_swarm(worker, kLife));
        ASSERT_TRUE(run);
        std::cout << "answered after " << run->answered_ms << " ms\n";
        EXPECT_TRUE(run->timed_out);
        EXPECT_LT(run->answered_ms, 4000);
        EXPECT_TRUE(processes_naming(worker.string()).empty());
        EXPECT_TRUE(none_left(worker.string()));
    }
}

// In a namespace of its own a user's script is still that user: it says so, and
// what it writes belongs to the user.
TEST(ToolProcess, AUsersScriptStaysThatUser) {
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? kNobody : ::geteuid();
    const gid_t group = root ? gid_t{kNobody} : ::getegid();
    testing_support::TempHome home;
    if (root) {
        ASSERT_EQ(::chown(home.root().c_str(), user, group), 0);
    }
    struct Answer {
        bool ran = false;
        uid_t said = 0;
    };
    const auto answer = in_child_process<Answer>(root ? std::optional(std::pair{user, group}) : std::nullopt, [] {
        const auto run = platform::run_tool_process(shell("id -u; echo written > \"$HOME/file\""));
        Answer inside;
        inside.ran = run && run->exit_code == 0;
        if (inside.ran) inside.said = static_cast<uid_t>(std::stoul(run->stdout_text));
        return inside;
    });
    ASSERT_TRUE(answer && answer->ran);
    EXPECT_EQ(answer->said, user);
    struct stat info {};
    ASSERT_EQ(::stat((home.root() / "file").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user);
    EXPECT_EQ(info.st_gid, group);
}

// Refuses new user and PID namespaces to this process and what it starts, as the
// seccomp profile of a container may; false where the test cannot set that up.
#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;  // no filter for this machine
#endif

bool refuse_namespaces() {
    if (kArch == 0) return false;
    constexpr std::uint32_t kFlags = CLONE_NEWUSER | CLONE_NEWPID;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        // clone3 passes its flags in memory a filter cannot read: the C library
        // falls back to clone when it is missing.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // the low half of the flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kFlags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where namespaces are refused, the loop still ends what a script started, and the
// answer still comes on time even when the loop cannot win.
TEST(ToolProcess, WhereNamespacesAreRefusedTheLoopStillRunsAndTheAnswerComesOnTime) {
    struct Answer {
        bool refused = false;
        bool own_numbers = false;  // the script saw the system's numbers, not a namespace's
        bool escapes_ended = false;
        SwarmRun swarm;
    };
    testing_support::TempHome home;
    const auto worker = home.root() / "reforking-swarm.sh";
    std::ofstream(worker) << kReforkingSwarm;
    const auto answer = in_child_process<Answer>(std::nullopt, [&] {
        Answer inside;
        inside.refused = refuse_namespaces();
        if (!inside.refused) return inside;
        const auto pid = platform::run_tool_process(shell("echo $$"));
        inside.own_numbers = pid && pid->stdout_text != "1\n" && pid->stdout_text != "2\n";
        expect_nothing_outlives_the_run();
        inside.escapes_ended = !::testing::Test::HasFailure();
        inside.swarm = run_reforking_swarm(worker, std::chrono::seconds(8));
        return inside;
    });
    ASSERT_TRUE(answer);
    if (!answer->refused) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_TRUE(answer->own_numbers);
    EXPECT_TRUE(answer->escapes_ended);
    std::cout << "the swarm answered after " << answer->swarm.answered_ms << " ms\n";
    EXPECT_TRUE(answer->swarm.timed_out);
    EXPECT_LT(answer->swarm.answered_ms, 4000);
    none_left(worker.string());  // the loop cannot win against it: it ends here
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
