#pragma once
// A program run together with everything it starts. A small runner process
// starts the program, and when the program exits, or when we stop it, nothing
// the program started outlives the run.
//
// Where the system allows it (root, or a user allowed user namespaces), the
// program runs in a PID namespace of its own, whose first process is a small
// reaper of ours: killing that one process makes the system kill every process
// in the namespace at once, however many there are and however they hide (a new
// session, a fork for every step). A user's namespace maps only the user's own
// ids, so what the program writes stays the user's. Inside, the program sees
// itself and its children by the namespace's numbers, while /proc still shows
// the whole system's.
//
// Where namespaces are refused (some containers), the runner is a child
// subreaper instead: a process the program starts is adopted by the runner when
// its own parent goes, even one that left the process group or the session, and
// at the end the runner stops every process still below it (so a tree that keeps
// forking holds still), kills them all and reaps them. A swarm can outlast that
// loop; the answer never waits for it.
//
// Either way the program may start only so many processes (RLIMIT_NPROC: a
// budget above what the user runs already).
//
// Only the runner adopts orphans, never our own process: children that other
// parts of the program start (a media encoder, say) are reaped where they always
// were, and nothing a script leaves behind is ever handed to us. The runner is
// this same executable, started afresh (see contained_child.cpp), so it holds
// none of our memory while the program runs.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

namespace platform {

struct ContainedStart {
    std::filesystem::path program;  // a path, run as it is (no search)
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_folder;
    // The program's standard streams; -1 gives it the null device. Ours stay
    // open: the caller closes them once start() has answered.
    int input = -1;
    int output = -1;
    int errors = -1;
};

class ContainedChild {
public:
    // The running program, or the errno of the failed start: of the runner, of
    // the working folder, or of the program itself (ENOENT when it is missing).
    static std::expected<ContainedChild, int> start(const ContainedStart& start);

    ContainedChild(ContainedChild&& other) noexcept;
    ContainedChild& operator=(ContainedChild&&) = delete;
    ContainedChild(const ContainedChild&) = delete;
    ContainedChild& operator=(const ContainedChild&) = delete;
    // Stops a program that still runs.
    ~ContainedChild();

    // Looks without blocking. Nothing while the program runs; its wait status
    // once it has exited and everything it started has been ended; the errno
    // when asking failed.
    std::expected<std::optional<int>, int> poll();

    // Kills the program and everything it started. Waits for the runner at most a
    // second: past that (only the loop takes so long) the runner finishes alone.
    void stop();

private:
    ContainedChild(pid_t runner, pid_t program, base::UniqueFd control, base::UniqueFd report)
        : runner_(runner), program_(program), control_(std::move(control)), report_(std::move(report)) {}

    pid_t runner_ = -1;       // -1 once reaped
    // The group that holds the program (the namespace's first process leads it when
    // there is one), for when the runner cannot help.
    pid_t program_ = -1;
    base::UniqueFd control_;  // closing it tells the runner to stop
    base::UniqueFd report_;   // what the runner says about the program
};

}  // namespace platform
