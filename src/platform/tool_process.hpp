#pragma once
// Runs one program for the assistant's tools with piped standard streams, an
// optional input text and a time limit, and collects what it printed within
// fixed caps. The arguments go to the program as they are: no shell, no quoting.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ToolProcessRequest {
    std::filesystem::path program;  // a path; see find_program_on_path for bare names
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_folder;
    // With a text the child's input is a pipe fed with it and then closed;
    // without one the input is the null device.
    std::optional<std::string> input;
    std::chrono::seconds time_limit{60};
    std::size_t stdout_cap = 200000;
    std::size_t stderr_cap = 50000;
    // How long output is still collected after the child has exited, for a
    // process that holds the pipes open and cannot be ended.
    std::chrono::milliseconds drain_after_exit{2000};
};

struct ToolProcessRun {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;  // 128 + the signal for a child ended by a signal
    std::uint64_t duration_ms = 0;
    bool truncated = false;
};

struct ToolProcessError {
    enum class Kind { program_not_found, failed, timed_out };
    Kind kind = Kind::failed;
    std::string message;  // the system's text for `failed`
};

// The first executable file of that name in a folder of PATH.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// Blocks the calling thread for the whole run. The child runs contained (see
// platform/contained_child.hpp): when it exits, and when the time limit passes
// (more than the limit: reaching it exactly is not enough), every process it
// started is killed, even one that left its process group or session. Output that is not valid UTF-8 as
// a whole reads as the empty text; longer output is cut at a character boundary
// at or before the cap and ends with "\n…[truncated]". Only cap + 4 bytes of
// each stream are ever held.
std::expected<ToolProcessRun, ToolProcessError> run_tool_process(const ToolProcessRequest& request);

// A run of a long batch program (a media encoder, say) that writes nothing we
// read but its standard error: input and output are the null device, standard
// error is a pipe whose last bytes are kept. The child runs in its own process
// group, polled without blocking; at the time limit the group is killed.
struct WatchedRunRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::chrono::milliseconds time_limit{120'000};
    // The longest sleep between two looks at the child; output or its exit wakes
    // the loop at once.
    std::chrono::milliseconds poll_interval{10};
    // Only this many of the last bytes of standard error are held.
    std::size_t stderr_keep = std::size_t{1} << 20;
};

struct WatchedRun {
    enum class Ending {
        exited,          // the child ended by itself; `exit_code` is set
        spawn_failed,    // it could not be started; `error` says why
        capture_failed,  // no pipe for its standard error; `error` says why
        wait_failed,     // asking for its state failed; it was killed
        stderr_failed,   // it ended, but reading its standard error failed
        timed_out,       // it ran to the limit and was killed
    };
    Ending ending = Ending::exited;
    // The exit status; 128 + the signal for a child ended by someone else's
    // signal, 1 for a child we killed, none when it could not be reaped.
    std::optional<std::int32_t> exit_code;
    std::string stderr_tail;
    // The system's text for the failing step.
    std::string error;
    // For a time-out: the system's text when killing or reaping failed.
    std::optional<std::string> kill_error;
    std::optional<std::string> reap_error;
};

// Blocks the calling thread until the child has ended or been killed and reaped.
WatchedRun run_watched_process(const WatchedRunRequest& request);

}  // namespace platform
