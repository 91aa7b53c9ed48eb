#!/usr/bin/env bash
# What the pet costs: CPU time of the whole program (with its web processes) over
# DURATION seconds while the pet is shown and its stand-in figure animates, next to
# a bare transparent WebKitGTK window running the same animation; and with the pet
# hidden, next to the same bare window holding still. ROUNDS paired rounds. Under a
# compositing manager when picom is installed, as on a user's desktop.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

duration_s=${DURATION:-30}
# Both sides of a pair settle as long before they are measured: a web view still busy
# with its start would count against whichever side had the shorter wait. The program's
# hidden pages load a few seconds after the main one and their engine keeps compiling
# and collecting for half a minute after that, which is start-up, not idling.
warm_s=${WARM:-40}
bare_bin=${BARE_PET_BIN:-$build_dir/bench/bench_bare_pet_window}
[ -x "$nook_bin" ] || die "missing $nook_bin (bench/run.sh builds it)"
[ -x "$bare_bin" ] || die "missing $bare_bin (build the bench_bare_pet_window target)"
ensure_display
start_update_stub
compositor=""
if command -v picom >/dev/null 2>&1; then
    picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
    compositor=$!
    sleep 0.5
fi
finish() {
    [ -z "$compositor" ] || kill "$compositor" 2>/dev/null || true
    bench_cleanup
}
trap finish EXIT

# thread_cpu_ns of a process and all its descendants.
tree_cpu_listing() {
    local pid
    for pid in "$1" $(descendants_of "$1"); do thread_cpu_ns "$pid"; done
}

# Context switches (voluntary and not) of every thread of a process and its descendants,
# one "task count" line each: how often the program wakes, which the machine's load
# changes far less than CPU time.
tree_switches() {
    local pid task
    for pid in "$1" $(descendants_of "$1"); do
        for task in /proc/"$pid"/task/*; do
            awk -v t="${task##*/}" '/ctxt_switches/ { n += $2 } END { if (NR) print t, n }' "$task/status" 2>/dev/null || true
        done
    done
}

# Wake-ups between two tree_switches listings, over the threads alive in both (a thread
# that ended took its count with it).
switches_between() {
    awk 'NR == FNR { before[$1] = $2; next } ($1 in before) { total += $2 - before[$1] } END { print total + 0 }' "$1" "$2"
}

# Starts a command in its own session, waits `warm` seconds, measures; prints the share
# of one core and the wake-ups per second.
measure() {
    local warm=$1 pid t0 t1 woken ran listing
    shift
    listing=$(mktemp -d)
    scratch_dirs+=("$listing")
    setsid "$@" >/dev/null 2>&1 </dev/null &
    pid=$!
    sleep "$warm"
    tree_cpu_listing "$pid" >"$listing/cpu_before"
    t0=$(now_us)
    tree_switches "$pid" >"$listing/before"
    sleep "$duration_s"
    tree_cpu_listing "$pid" >"$listing/cpu_after"
    t1=$(now_us)
    tree_switches "$pid" >"$listing/after"
    kill_session "$pid"
    woken=$(switches_between "$listing/before" "$listing/after")
    ran=$(cpu_ns_between "$listing/cpu_before" "$listing/cpu_after" | awk '{ s += $2 } END { print s + 0 }')
    awk -v ns="$ran" -v w="$woken" -v us=$((t1 - t0)) \
        'BEGIN { printf "%.3f %.1f\n", ns / 10 / us, w / (us / 1e6) }'
}

pet_program() {
    local with_pet=$1
    fresh_profile
    local data="$run_home/.local/share/com.pemblynook.zorvy"
    mkdir -p "$data"
    if [ "$with_pet" = yes ]; then
        echo '{"activePetId":"p1","pets":[{"id":"p1"}],"localeInitialized":true,"launchAtStartupMigrationVersion":1}' >"$data/settings.json"
    else
        echo '{"localeInitialized":true,"launchAtStartupMigrationVersion":1}' >"$data/settings.json"
    fi
    echo env HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" "$nook_bin" --autostart
}

# One pair: the program and the bare window measured back to back, in the given order,
# so both see the same load; prints "program_pct program_wakes bare_pct bare_wakes".
pair() {
    local with_pet=$1 order=$2 bare_args=() program bare
    [ "$with_pet" = yes ] || bare_args=(--still)
    if [ "$order" = program-first ]; then
        # shellcheck disable=SC2046  # the command is split into words on purpose
        program=$(measure "$warm_s" $(pet_program "$with_pet"))
        bare=$(measure "$warm_s" "$bare_bin" "${bare_args[@]}")
    else
        bare=$(measure "$warm_s" "$bare_bin" "${bare_args[@]}")
        # shellcheck disable=SC2046
        program=$(measure "$warm_s" $(pet_program "$with_pet"))
    fi
    echo "$program $bare"
}

# shellcheck disable=SC2120  # reads its values from standard input
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Other work on the machine moves CPU figures run to run: each round measures a pair in
# turn (the program first in odd rounds, the bare window first in even ones), and the
# figure reported is the median of the pairs' ratios.
rounds=${ROUNDS:-3}
shown_ratios=() hidden_ratios=() shown_rows=() hidden_rows=()
for round in $(seq 1 "$rounds"); do
    order="program-first"
    [ $((round % 2)) -eq 1 ] || order="bare-first"
    read -r sp sw bp bw <<<"$(pair yes "$order")"
    shown_rows+=("$sp $sw $bp $bw")
    shown_ratios+=("$(ratio "$sp" "$bp")")
    read -r hp hw stp stw <<<"$(pair no "$order")"
    hidden_rows+=("$hp $hw $stp $stw")
    hidden_ratios+=("$(ratio "$hp" "$stp")")
done
median_of() { local index=$1; shift; printf '%s\n' "$@" | awk -v i="$index" '{ print $i }' | median; }
shown=$(median_of 1 "${shown_rows[@]}") shown_w=$(median_of 2 "${shown_rows[@]}")
bare=$(median_of 3 "${shown_rows[@]}") bare_w=$(median_of 4 "${shown_rows[@]}")
hidden=$(median_of 1 "${hidden_rows[@]}") hidden_w=$(median_of 2 "${hidden_rows[@]}")
still=$(median_of 3 "${hidden_rows[@]}") still_w=$(median_of 4 "${hidden_rows[@]}")
shown_ratio=$(printf '%s\n' "${shown_ratios[@]}" | median)
hidden_ratio=$(printf '%s\n' "${hidden_ratios[@]}" | median)

echo "pet CPU over ${duration_s} s, ${rounds} paired rounds (share of one core, program and web processes; medians)"
printf '  pet shown, animating      : %6s %%  %7s wake-ups/s\n' "$shown" "$shown_w"
printf '  bare window, animating    : %6s %%  %7s wake-ups/s\n' "$bare" "$bare_w"
printf '    pet / bare per pair     : %s  (median %s, target <= 1.1; the pet itself <= 5 %%)\n' "${shown_ratios[*]}" "$shown_ratio"
printf '  pet hidden                : %6s %%  %7s wake-ups/s\n' "$hidden" "$hidden_w"
printf '  bare window, still        : %6s %%  %7s wake-ups/s\n' "$still" "$still_w"
printf '    hidden / still per pair : %s  (median %s, target <= 1)\n' "${hidden_ratios[*]}" "$hidden_ratio"
echo "RESULT pet_cpu shown_pct=$shown bare_pct=$bare shown_ratio=$shown_ratio hidden_pct=$hidden still_pct=$still hidden_ratio=$hidden_ratio shown_wakeups=$shown_w bare_wakeups=$bare_w hidden_wakeups=$hidden_w still_wakeups=$still_w seconds=$duration_s rounds=$rounds"
