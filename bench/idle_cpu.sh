#!/usr/bin/env bash
# What the program costs once it has settled and nobody touches it, next to
# bare GTK + WebKit windows of the same sizes (bench_bare_window --stay):
#  - idle CPU: CPU time of the process and all its descendants over a quiet
#    stretch (DURATION, 60 s) that starts SETTLE (70 s) after the ready line,
#    as a share of one core;
#  - memory: PSS of the process and all its descendants (the web processes)
#    at the end of that stretch.
# Each side runs alone, in turn; ROUNDS pairs alternate the order, and the
# figures are the medians of the pairs' ratios.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

duration_s=${DURATION:-60}
settle_s=${SETTLE:-70}
rounds=${ROUNDS:-3}
limit_s=${START_TIMEOUT:-60}
bare_bin=${BARE_BIN:-$build_dir/bench/bench_bare_window}
# The windows the program opens at start-up: main, pet, Ask, reminder, screensaver;
# the last three stay hidden until they are wanted.
read -ra bare_windows <<<"${BARE_WINDOWS:-1100x720 408x632 420x640:hidden 360x240:hidden 1920x1080:hidden}"
[ -x "$nook_bin" ] || die "missing $nook_bin (bench/run.sh builds it)"
[ -x "$bare_bin" ] || die "missing $bare_bin (build the bench_bare_window target)"
ensure_display
start_update_stub

# thread_cpu_ns of every process of the tree.
cpu_listing() {
    local pid
    for pid in "$@"; do thread_cpu_ns "$pid"; done
}

# PSS in kB of each process of the tree, one "<id> <kB> <name>" per line.
pss_table() {
    local pid name kb
    for pid in "$@"; do
        kb=$(awk '/^Pss:/ { print $2; exit }' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
        [ -n "$kb" ] || continue
        { IFS= read -r name <"/proc/$pid/comm"; } 2>/dev/null || name='?'
        echo "$pid $kb ${name// /_}"
    done
}

tree_of() {
    echo "$1"
    descendants_of "$1"
}

# Runs one side ("ours" or "bare") to its ready line, lets it settle, and
# measures it. Sets $cpu_pct and $pss_mb; prints the details to stderr.
measure() {
    local side=$1 log pid ready="" line t0 t1 elapsed_us
    fresh_profile
    log="$(dirname "$run_home")/out.log"
    local checks_before
    checks_before=$(update_checks_answered)
    if [ "$side" = ours ]; then
        line=$ready_line
        HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" PEMBLY_TRACE_BRIDGE=1 \
            setsid "$nook_bin" 2>"$log" >/dev/null </dev/null &
    else
        line="all pages ran"
        local args=(--stay) spec
        for spec in "${bare_windows[@]}"; do args+=(--window "$spec"); done
        HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" setsid "$bare_bin" "${args[@]}" >"$log" 2>&1 </dev/null &
    fi
    pid=$!
    current_pid=$pid
    for _ in $(seq 1 $((limit_s * 10))); do
        if grep -qF -- "$line" "$log"; then
            ready=yes
            break
        fi
        kill -0 "$pid" 2>/dev/null || die "$side ended before it was ready: $(tail -n 5 "$log")"
        sleep 0.1
    done
    [ -n "$ready" ] || die "$side did not report within ${limit_s}s"
    sleep "$settle_s"

    local work
    work=$(dirname "$run_home")
    # shellcheck disable=SC2046  # one id per word
    cpu_listing $(tree_of "$pid") >"$work/t0"
    t0=$(now_us)
    sleep "$duration_s"
    # shellcheck disable=SC2046
    cpu_listing $(tree_of "$pid") >"$work/t1"
    t1=$(now_us)
    # shellcheck disable=SC2046
    pss_table $(tree_of "$pid") >"$work/pss"
    kill -0 "$pid" 2>/dev/null || die "$side ended during the measurement: $(tail -n 5 "$log")"
    # A program that never reached the stub is checking a real host: its figure would
    # hang on this machine's network.
    if [ "$side" = ours ] && [ "$(update_checks_answered)" = "$checks_before" ]; then
        die "the program never asked the update stub (NOOK_BIN must be a build made by bench/run.sh)"
    fi
    elapsed_us=$((t1 - t0))
    cpu_ns_between "$work/t0" "$work/t1" >"$work/ran"
    local used
    used=$(awk '{ s += $2 } END { print s + 0 }' "$work/ran")
    cpu_pct=$(awk -v ns="$used" -v us="$elapsed_us" 'BEGIN { printf "%.3f\n", ns / 10 / us }')
    pss_mb=$(awk '{ s += $2 } END { printf "%.1f\n", s / 1024 }' "$work/pss")
    {
        echo "  $side: idle CPU ${cpu_pct} % of a core over $((elapsed_us / 1000000)) s, PSS ${pss_mb} MB"
        while read -r id ns; do
            printf '    %-18s pid %-8s %8.1f ms\n' "$(cat "/proc/$id/comm" 2>/dev/null || echo '?')" "$id" "$(awk -v n="$ns" 'BEGIN { print n / 1e6 }')"
        done <"$work/ran"
        awk '{ printf "    %-18s pid %-8s %8.1f MB PSS\n", $3, $1, $2 / 1024 }' "$work/pss"
    } >&2
    kill_session "$pid"
    current_pid=""
    end_launched_buses "$run_home"
    rm -rf -- "$work"
}

current_pid=""
trap '[ -z "$current_pid" ] || kill_session "$current_pid"; bench_cleanup' EXIT

ours_cpu=() bare_cpu=() ours_mem=() bare_mem=() cpu_ratios=() mem_ratios=()
for i in $(seq 1 "$rounds"); do
    if [ $((i % 2)) = 1 ]; then order=(ours bare); else order=(bare ours); fi
    for side in "${order[@]}"; do
        measure "$side"
        if [ "$side" = ours ]; then ours_cpu+=("$cpu_pct"); ours_mem+=("$pss_mb")
        else bare_cpu+=("$cpu_pct"); bare_mem+=("$pss_mb"); fi
    done
    cpu_ratios+=("$(ratio "${ours_cpu[-1]}" "${bare_cpu[-1]}")")
    mem_ratios+=("$(ratio "${ours_mem[-1]}" "${bare_mem[-1]}")")
done

oc=$(median "${ours_cpu[@]}") bc=$(median "${bare_cpu[@]}") om=$(median "${ours_mem[@]}") bm=$(median "${bare_mem[@]}")
cr=$(median "${cpu_ratios[@]}") mr=$(median "${mem_ratios[@]}")
echo "settled (${settle_s} s after ready, then ${duration_s} s): $rounds pair(s), order alternating"
printf '  idle CPU, share of a core : ours %s %%, five bare windows %s %%, ratio %s\n' "$oc" "$bc" "$cr"
printf '  PSS of the process tree   : ours %s MB, five bare windows %s MB, ratio %s\n' "$om" "$bm" "$mr"
echo "RESULT idle_cpu ours_pct=$oc bare_pct=$bc ratio=$cr"
echo "RESULT memory ours_mb=$om bare_mb=$bm ratio=$mr"
