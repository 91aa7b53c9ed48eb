#!/usr/bin/env bash
# Wall time from process start until the first frame of a page is out: the least
# a GTK + WebKit program can do (bench_bare_window: one window, one paragraph)
# against the program, whose main page must first have run its start-up commands
# and rendered its controls with the real state (the frame after that marks
# "view-painted" on the page's timeline, which the shell logs). Runs come in pairs
# whose order alternates, each with a fresh HOME and XDG_RUNTIME_DIR; the figure
# is the median of the pairs' ratios.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

runs=${RUNS:-11}
limit_s=${START_TIMEOUT:-60}
pause_s=${PAUSE:-1}
bare_bin=${BARE_BIN:-$build_dir/bench/bench_bare_window}
[ -x "$bare_bin" ] || die "missing $bare_bin (build the bench_bare_window target)"
[ -x "$nook_bin" ] || die "missing $nook_bin (bench/run.sh builds it)"
ensure_display
start_update_stub
start_service_stub

# Starts the command in a session of its own, reads its stdout (stream 1) or
# stderr (stream 2) until a line holds `text`, then ends the whole session.
# Sets $elapsed_ms.
time_until_line() {
    local stream=$1 text=$2
    shift 2
    fresh_profile
    local fifo="$run_home/.bench-stream" pid start deadline now left line found=""
    mkfifo "$fifo"
    start=$(now_us)
    if [ "$stream" = 1 ]; then
        HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" PEMBLY_TRACE_BRIDGE=1 \
            setsid "$@" >"$fifo" 2>/dev/null </dev/null &
    else
        HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" PEMBLY_TRACE_BRIDGE=1 \
            setsid "$@" 2>"$fifo" >/dev/null </dev/null &
    fi
    pid=$!
    exec 3<"$fifo"
    deadline=$((start + limit_s * 1000000))
    while :; do
        now=$(now_us)
        [ "$now" -lt "$deadline" ] || break
        left=$(((deadline - now) / 1000000 + 1))
        IFS= read -r -t "$left" line <&3 || break
        if [[ $line == *"$text"* ]]; then
            found=$(now_us)
            break
        fi
    done
    kill_session "$pid"
    exec 3<&-
    end_launched_buses "$run_home"
    rm -rf -- "$(dirname "$run_home")"
    [ -n "$found" ] || die "$(basename "$1") did not report within ${limit_s}s"
    elapsed_ms=$(awk -v a="$start" -v b="$found" 'BEGIN { printf "%.1f\n", (b - a) / 1000 }')
}

bare_runs=()
nook_runs=()
pair_ratios=()
for i in $(seq 1 "$runs"); do
    # Who goes first alternates, so neither side always meets the quieter machine.
    if [ $((i % 2)) = 1 ]; then
        time_until_line 1 "page painted" "$bare_bin"
        bare_ms=$elapsed_ms
        sleep "$pause_s"
        time_until_line 2 "$painted_line" "$nook_bin"
        nook_ms=$elapsed_ms
    else
        time_until_line 2 "$painted_line" "$nook_bin"
        nook_ms=$elapsed_ms
        sleep "$pause_s"
        time_until_line 1 "page painted" "$bare_bin"
        bare_ms=$elapsed_ms
    fi
    bare_runs+=("$bare_ms")
    nook_runs+=("$nook_ms")
    pair_ratios+=("$(ratio "$nook_ms" "$bare_ms")")
    echo "  pair $i: bare $bare_ms ms, ours $nook_ms ms, ratio ${pair_ratios[-1]}" >&2
    sleep "$pause_s"
done

bare=$(median "${bare_runs[@]}")
ours=$(median "${nook_runs[@]}")
r=$(median "${pair_ratios[@]}")
echo "cold start to the main page's first interactive paint: $runs pairs, order alternating, median of the pair ratios"
printf '  bare GTK + WebKit window  : %8.1f ms  (runs: %s)\n' "$bare" "${bare_runs[*]}"
printf '  pembly-nook main page     : %8.1f ms  (runs: %s)\n' "$ours" "${nook_runs[*]}"
printf '  ratio ours/bare           : %8s  (pairs: %s)\n' "$r" "${pair_ratios[*]}"
echo "RESULT cold_start bare_ms=$bare ours_ms=$ours ratio=$r"
