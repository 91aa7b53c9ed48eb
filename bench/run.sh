#!/usr/bin/env bash
# Builds what the benchmarks need, runs the three of them (under a private Xvfb
# when DISPLAY is unset) and sums them up in one table. BUILD_DIR picks the
# build folder (default: build/, configured here when missing); BRIDGE_ARGS
# passes options to the bridge benchmark (e.g. "--rounds 5").
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build_dir" --target pembly-nook bench_bridge_round_trip bench_bare_window >/dev/null ||
    die "the build failed; run: cmake --build $build_dir --target pembly-nook bench_bridge_round_trip bench_bare_window"
export BUILD_DIR=$build_dir
ensure_display

out=$(mktemp -d)
scratch_dirs+=("$out")

read -ra bridge_args <<<"${BRIDGE_ARGS:-}"
echo "== bridge round trip" >&2
timeout "${BRIDGE_TIMEOUT:-600}" "$build_dir/bench/bench_bridge_round_trip" "${bridge_args[@]}" | tee "$out/bridge"
echo "== cold start" >&2
timeout "${COLD_TIMEOUT:-900}" bash "$bench_dir/cold_start.sh" | tee "$out/cold"
echo "== idle CPU" >&2
timeout "${IDLE_TIMEOUT:-300}" bash "$bench_dir/idle_cpu.sh" | tee "$out/idle"

# The value of key in the RESULT line of a report.
field() {
    sed -n "s/^RESULT .* $2=\([^ ]*\).*/\1/p" "$out/$1"
}

verdict() {
    awk -v v="$1" -v limit="$2" 'BEGIN { print (v + 0 <= limit + 0 ? "ok" : "over") }'
}

echo
printf '%-22s %14s %14s %9s %8s  %s\n' "benchmark" "reference" "ours" "ratio" "target" "verdict"
printf '%-22s %11s us %11s us %9s %8s  %s\n' "bridge round trip" "$(field bridge bare_us)" "$(field bridge ours_us)" \
    "$(field bridge ratio)" "<= 1.15" "$(verdict "$(field bridge ratio)" 1.15)"
printf '%-22s %11s ms %11s ms %9s %8s  %s\n' "cold start" "$(field cold bare_ms)" "$(field cold ours_ms)" \
    "$(field cold ratio)" "<= 1.3" "$(verdict "$(field cold ratio)" 1.3)"
printf '%-22s %14s %12s %% %9s %8s  %s\n' "idle CPU (program)" "-" "$(field idle own_pct)" "-" "< 1 %" \
    "$(verdict "$(field idle own_pct)" 0.999)"
printf '%-22s %14s %12s %% %9s %8s  %s\n' "idle CPU (+ web procs)" "-" "$(field idle all_pct)" "-" "< 1 %" \
    "$(verdict "$(field idle all_pct)" 0.999)"
