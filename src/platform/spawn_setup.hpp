#pragma once
// The file actions and attributes of one posix_spawn call, released together.
#include <signal.h>
#include <spawn.h>

namespace platform {

struct SpawnSetup {
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child handles the signals in `defaults` the default way (one we ignore
    // would stay ignored across the exec) and blocks none.
    void default_signals(const sigset_t& defaults) {
        sigset_t none;
        sigemptyset(&none);
        add_flags(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
        ::posix_spawnattr_setsigmask(&attributes, &none);
    }

    // As default_signals, and the child leads a process group of its own (a
    // terminal's Ctrl-C meant for us does not reach it, and a kill of the group
    // reaches all of it).
    void own_group_with_default_signals(const sigset_t& defaults) {
        default_signals(defaults);
        add_flags(POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

private:
    void add_flags(int more) {
        short flags = 0;
        ::posix_spawnattr_getflags(&attributes, &flags);
        ::posix_spawnattr_setflags(&attributes, static_cast<short>(flags | more));
    }
};

}  // namespace platform
