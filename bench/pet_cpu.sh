#!/usr/bin/env bash
# What the pet costs: CPU time of the whole program (with its web processes) over
# DURATION seconds while the pet is shown and its stand-in figure animates, next to
# a bare transparent WebKitGTK window running the same animation, in one run; and
# with the pet hidden, next to the same bare window holding still. Under a
# compositing manager when picom is installed, as on a user's desktop.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

duration_s=${DURATION:-30}
bare_bin=${BARE_PET_BIN:-$build_dir/bench/bench_bare_pet_window}
[ -x "$nook_bin" ] || die "missing $nook_bin (build the pembly-nook target)"
[ -x "$bare_bin" ] || die "missing $bare_bin (build the bench_bare_pet_window target)"
ensure_display
ticks_per_s=$(getconf CLK_TCK)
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

# utime + stime (and reaped children) of a process and all its descendants, in ticks.
tree_ticks() {
    local total=0 pid text fields
    for pid in "$1" $(descendants_of "$1"); do
        { IFS= read -r text <"/proc/$pid/stat"; } 2>/dev/null || continue
        read -ra fields <<<"${text##*) }"
        total=$((total + fields[11] + fields[12] + fields[13] + fields[14]))
    done
    echo "$total"
}

# Starts a command in its own session, waits `warm` seconds, measures; prints the share of one core.
measure() {
    local warm=$1 pid t0 t1 a b
    shift
    setsid "$@" >/dev/null 2>&1 </dev/null &
    pid=$!
    sleep "$warm"
    a=$(tree_ticks "$pid") t0=$(now_us)
    sleep "$duration_s"
    b=$(tree_ticks "$pid") t1=$(now_us)
    kill_session "$pid"
    awk -v t=$((b - a)) -v hz="$ticks_per_s" -v us=$((t1 - t0)) 'BEGIN { printf "%.2f\n", t / hz / (us / 1e6) * 100 }'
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

# shellcheck disable=SC2046  # the command is split into words on purpose
shown=$(measure 10 $(pet_program yes))
bare=$(measure 5 "$bare_bin")
# shellcheck disable=SC2046
hidden=$(measure 10 $(pet_program no))
still=$(measure 5 "$bare_bin" --still)

echo "pet CPU over ${duration_s} s (share of one core, program and web processes)"
printf '  pet shown, animating      : %6s %%\n' "$shown"
printf '  bare window, animating    : %6s %%  (pet / bare = %s, target <= 1.2)\n' "$bare" "$(ratio "$shown" "$bare")"
printf '  pet hidden                : %6s %%\n' "$hidden"
printf '  bare window, still        : %6s %%  (target: hidden <= still)\n' "$still"
echo "RESULT pet_cpu shown_pct=$shown bare_pct=$bare hidden_pct=$hidden still_pct=$still seconds=$duration_s"
