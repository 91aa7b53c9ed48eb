# shellcheck shell=bash
# shellcheck disable=SC2034  # the variables here are for the scripts that source this file
# Shared by the benchmark scripts: sourced, never run. Everything here is
# bounded in time and only ever signals processes this script started, by id.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd "$bench_dir/.." && pwd)
build_dir=${BUILD_DIR:-$repo_root/build}
# The program the benchmarks run is a build of its own whose peers are local stubs:
# its update endpoint answers "no update" (start_update_stub) and its service takes
# the pages' usage records (start_service_stub). So what it does at start and when
# left alone does not hang on whether this machine reaches those hosts: an
# unreachable update host means a retry a minute later, and usage records the
# service did not take are sent again 30 s later, both inside the measured windows.
bench_program_dir=${BENCH_PROGRAM_DIR:-$build_dir/bench-program}
update_port=${BENCH_UPDATE_PORT:-47613}
update_stub_dir=$bench_program_dir/update-stub
service_port=${BENCH_SERVICE_PORT:-47614}
service_stub_dir=$bench_program_dir/service-stub
nook_bin=${NOOK_BIN:-$bench_program_dir/pembly-nook}
# The line the program writes once its main page has called a command and had the answer.
# shellcheck disable=SC2016  # the backquotes are part of the line
ready_line='[shell] window `main` emitted `page://system-state-shown`'
# The line the program writes once the frame showing the main page's rendered controls is out.
painted_line='[shell] window `main` painted its view'

xvfb_pids=()
stub_pids=()
# Every program's profile is made in here, so that one made in a subshell (which
# cannot add to scratch_dirs) still goes with the run, its session bus too.
profiles_root=$(mktemp -d)
scratch_dirs=("$profiles_root")

# Programs run without a session bus make GLib launch one per display, and it outlives
# the display; its pid is in the launcher's record under the run's home.
end_launched_buses() {
    local record pid
    for record in "$1"/.dbus/session-bus/*; do
        [ -f "$record" ] || continue
        pid=$(sed -n 's/^DBUS_SESSION_BUS_PID=//p' "$record")
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
    done
    return 0
}

bench_cleanup() {
    local dir
    for dir in "${scratch_dirs[@]}" "$profiles_root"/*; do end_launched_buses "$dir/home"; done
    for dir in "${scratch_dirs[@]}"; do rm -rf -- "$dir"; done
    local pid
    for pid in "${stub_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stub_pids=()
    for pid in "${xvfb_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    xvfb_pids=()
}
trap bench_cleanup EXIT

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# Microseconds on the wall clock, without forking.
now_us() {
    local t=${EPOCHREALTIME/,/.}
    echo $(( ${t%.*} * 1000000 + 10#${t#*.} ))
}

# Starts a private X server; sets $started_display to its name (":N"), whose number the
# server picks and sends back on a pipe.
start_xvfb() {
    command -v Xvfb >/dev/null || die "Xvfb is not installed"
    local dir fifo number=""
    dir=$(mktemp -d)
    scratch_dirs+=("$dir")
    fifo="$dir/display"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" 2>"$dir/xvfb.log" &
    xvfb_pids+=($!)
    exec 4<"$fifo"
    read -r -t 20 number <&4 || true
    exec 4<&-
    [ -n "$number" ] || die "Xvfb did not start: $(tail -n 3 "$dir/xvfb.log" 2>/dev/null)"
    started_display=":$number"
}

# A private X server when none is given.
ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    start_xvfb
    export DISPLAY=$started_display
}

# Configures and builds the benchmarks' program (see bench_program_dir), trusting the
# update stub's certificate authority. Its pages name the service stub, so they are
# built for it, into a folder of their own.
build_bench_program() {
    cmake -S "$repo_root" -B "$bench_program_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DPEMBLY_BUILD_TESTS=OFF -DPEMBLY_BUILD_BENCH=OFF -DPEMBLY_WEB_DIST="" \
        -DPEMBLY_PAGES_OUT="$bench_program_dir/pages" -DPEMBLY_SERVICE_BASE_URL="http://127.0.0.1:$service_port" \
        -DPEMBLY_UPDATER_ENDPOINT="https://127.0.0.1:$update_port/update/{{target}}/{{arch}}/{{current_version}}" \
        -DPEMBLY_UPDATER_CA_FILE="$update_stub_dir/ca.pem" >/dev/null ||
        die "configuring the benchmarks' program in $bench_program_dir failed"
    cmake --build "$bench_program_dir" --target pembly-nook >/dev/null ||
        die "the build failed; run: cmake --build $bench_program_dir --target pembly-nook"
}

# Starts the update stub on $update_port: the tests' scripted HTTPS server, answering
# every request with 204 (no update), with a fresh certificate authority at the path
# the benchmarks' program trusts. Sets $update_log (one line per request).
start_update_stub() {
    local dir=$update_stub_dir
    command -v openssl >/dev/null || die "openssl is not installed"
    mkdir -p "$dir"
    rm -f "$dir/port"
    bash "$repo_root/tests/support/make_certificates.sh" "$dir" >/dev/null 2>&1 ||
        die "openssl could not make the update stub's certificates"
    : >"$dir/empty"
    printf '{"body_file": "%s", "etag": null, "responses": [{"status": 204}]}\n' "$dir/empty" >"$dir/script.json"
    update_log=$dir/requests.log
    : >"$update_log"
    python3 "$repo_root/tests/support/https_server.py" "$dir/server.pem" "$dir/server.key" "$dir/port" \
        "$dir/script.json" "$update_log" "$update_port" 2>"$dir/stub.err" </dev/null &
    await_stub $! "$dir" "the update stub" "$update_port" BENCH_UPDATE_PORT
}

# Starts the service stub on $service_port: the tests' stand-in for the service,
# over plain HTTP, which takes the usage records of a program nobody signed in to.
# Sets $service_log (one line per request).
start_service_stub() {
    local dir=$service_stub_dir
    mkdir -p "$dir"
    rm -f "$dir/port"
    service_log=$dir/requests.log
    : >"$service_log"
    python3 "$repo_root/tests/support/assistant_stub.py" --plain "$service_port" "$dir/port" "$service_log" \
        "no-account-signs-in-here" 2>"$dir/stub.err" </dev/null &
    await_stub $! "$dir" "the service stub" "$service_port" BENCH_SERVICE_PORT
}

# Waits until the stub started as process $1 has written its port into $2/port; the
# other arguments name it, its port and the setting that moves the port in the failure.
await_stub() {
    local pid=$1 dir=$2 name=$3 port=$4 setting=$5
    stub_pids+=("$pid")
    for _ in $(seq 1 100); do
        [ -s "$dir/port" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    die "$name did not listen on 127.0.0.1:$port (set $setting to a free port): $(tail -n 2 "$dir/stub.err")"
}

# How many update checks the stub has answered.
update_checks_answered() {
    wc -l <"$update_log"
}

# A fresh HOME and XDG_RUNTIME_DIR under one folder, so every run starts cold.
# Sets $run_home and $run_runtime.
fresh_profile() {
    local dir
    dir=$(mktemp -d -p "$profiles_root")
    run_home="$dir/home"
    run_runtime="$dir/runtime"
    mkdir -p "$run_home" "$run_runtime"
    chmod 700 "$run_runtime"
}

# Every descendant of a process (children first found by parent id, then theirs).
descendants_of() {
    local root=$1 table queue=("$1") next pid parent ppid_of
    table=$(ps -eo pid=,ppid=)
    while [ "${#queue[@]}" -gt 0 ]; do
        next=()
        for parent in "${queue[@]}"; do
            while read -r pid ppid_of; do
                if [ "$ppid_of" = "$parent" ] && [ "$pid" != "$root" ]; then
                    echo "$pid"
                    next+=("$pid")
                fi
            done <<<"$table"
        done
        queue=("${next[@]}")
    done
    return 0
}

# The length of a clock tick, in nanoseconds: the unit of /proc/PID/stat's times.
clock_tick_ns=$((1000000000 / $(getconf CLK_TCK)))

# How long each thread of a process has run, in nanoseconds, and how often it was put on
# a processor: one "<process>/<thread> <ns> <runs>" line per thread, from the scheduler's
# own sums (a run is a wake-up, or a return after being preempted, which an idle program
# hardly ever is), and one "<process>/all <ns>" line with
# the whole process's time from /proc/PID/stat, which keeps what its ended threads ran.
# The tick-sampled times of /proc/PID/stat move in 10 ms steps, as coarse as a whole idle
# minute of a quiet program; the threads' own sums are exact. Compare two listings with
# cpu_ns_between. Builtins only: a reading should not cost the forks it would measure.
thread_cpu_ns() {
    local task ran waited runs rest id stat
    for task in /proc/"$1"/task/*; do
        { read -r ran waited runs rest <"$task/schedstat"; } 2>/dev/null || continue
        id=${task#/proc/}
        echo "${id%%/*}/${task##*/} $ran $runs"
    done
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
    # The name in parentheses may hold spaces; the times are the 12th and 13th fields after it.
    read -r -a rest <<<"${stat##*) }"
    echo "$1/all $(((rest[11] + rest[12]) * clock_tick_ns))"
}

# The role of every thread of a process and its descendants, one "<pid>/<tid> <role>"
# line each: "ui-main" for the process's own main thread, "<process>-main" for a
# descendant's, "ui/<thread>" or "<process>/<thread>" for the others, by name (a thread
# that kept its process's name is "<process>/unnamed", so the program and the bare
# window compare).
thread_roles() {
    local root=$1 pid task proc comm name
    for pid in "$root" $(descendants_of "$root"); do
        { IFS= read -r comm <"/proc/$pid/comm"; } 2>/dev/null || continue
        proc=$comm
        [ "$pid" = "$root" ] && proc=ui
        for task in /proc/"$pid"/task/*; do
            { IFS= read -r name <"$task/comm"; } 2>/dev/null || continue
            [ "$name" = "$comm" ] && name=unnamed
            # The media threads are numbered by the clip loads so far; their roles are not.
            name=${name//[0-9]/}
            if [ "${task##*/}" = "$pid" ]; then
                echo "$pid/${task##*/} ${proc// /_}-main"
            else
                echo "$pid/${task##*/} ${proc// /_}/${name// /_}"
            fi
        done
    done
}

# Wake-ups of each role between two thread_cpu_ns listings of a tree, from a
# thread_roles listing taken at the end: "<role> <runs>" lines, threads of one role
# summed, most first (a thread that ended meanwhile is not named and not counted here).
role_runs_between() {
    awk 'FILENAME == ARGV[1] { role[$1] = $2; next }
         FILENAME == ARGV[2] { if (NF > 2) before[$1] = $3; next }
         ($1 in role) && NF > 2 { runs[role[$1]] += $3 - ($1 in before ? before[$1] : 0) }
         END { for (r in runs) if (runs[r] > 0) print r, runs[r] }' "$1" "$2" "$3" | sort -k2,2nr -k1,1
}

# Nanoseconds run and runs (wake-ups) between two thread_cpu_ns listings, per process
# ("<pid> <ns> <runs>" lines). The runs are those of the threads alive at the end. The exact sums of the threads alive at the end count (a thread born meanwhile in full);
# when a thread ended meanwhile, or the whole process ran more ticks than those sums
# explain, the threads that ended took time the sums miss, and the process's own count
# stands instead, which is exact to a tick.
cpu_ns_between() {
    awk -v tick="$clock_tick_ns" '
        NR == FNR { before[$1] = $2; if (NF > 2) runs_before[$1] = $3; next }
        { split($1, id, "/"); seen[$1] = 1 }
        id[2] == "all" { if ($1 in before) whole[id[1]] = $2 - before[$1]; next }
        { ran[id[1]] += $2 - ($1 in before ? before[$1] : 0); runs[id[1]] += $3 - ($1 in runs_before ? runs_before[$1] : 0) }
        END {
            for (key in before) {
                split(key, id, "/")
                if (id[2] != "all" && !(key in seen) && (id[1] "/all") in seen) ended[id[1]] = 1
            }
            for (pid in ran) {
                if ((pid in whole) && (pid in ended || whole[pid] > ran[pid] + 2 * tick) && whole[pid] > ran[pid])
                    ran[pid] = whole[pid]
                print pid, ran[pid], runs[pid] + 0
            }
        }' "$1" "$2"
}

# Ends a program started by these scripts in a session of its own: the program,
# whatever it spawned and whatever is still in its process group.
kill_session() {
    local pid=$1 kids
    kids=$(descendants_of "$pid")
    kill -KILL "$pid" 2>/dev/null || true
    if [ -n "$kids" ]; then
        # shellcheck disable=SC2086  # one id per word
        kill -KILL $kids 2>/dev/null || true
    fi
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # Give the web processes a moment to go, so the next run starts on a quiet machine.
    for _ in $(seq 1 50); do
        kill -0 -- "-$pid" 2>/dev/null || break
        sleep 0.1
    done
}

# The median of numbers given as arguments.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# a / b with three decimals.
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "nan"; else printf "%.3f\n", a / b }'
}
