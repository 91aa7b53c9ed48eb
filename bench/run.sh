#!/usr/bin/env bash
# Builds what the benchmarks need, runs them (under a private Xvfb when DISPLAY
# is unset) and sums them up in one table: metric, ours, baseline, ratio, goal.
# Every ratio comes from paired runs within this one invocation, so load on
# the machine lands on both sides; absolute figures move with the load.
#
# BUILD_DIR picks the build folder (default: build/, configured here when
# missing). The program itself is built in BUILD_DIR/bench-program with its
# update endpoint and its service on local stubs (see lib.sh): BENCH_UPDATE_PORT
# and BENCH_SERVICE_PORT pick their ports; NOOK_BIN runs another build instead,
# which must be configured the same way (the idle benchmark refuses a program
# that never asks the update stub, as its figure would depend on this machine's
# network). BRIDGE_ARGS passes
# options to the bridge benchmark (e.g. "--rounds 5"); RUNS (cold start rounds; TIMELINE=1
# adds its start-up timeline),
# SETTLE, DURATION, ROUNDS (idle CPU, wake-ups and memory; the pet's CPU) and ASSET_ARGS
# tune the others; PET_ROUNDS sets the pet's pairs alone (6 unless ROUNDS is given), and
# THREADS=1 has the pet's benchmark print each thread's time beside the bare window's,
# and TOGETHER=1 runs the two sides of each of its pairs at once, on displays of their own;
# PAGES_DIR is the built pages folder the asset benchmark reads (web/dist). The Ask page's
# rows (long answers, the soak) drive BUILD_DIR's own program through the end-to-end
# harness, so they need BUILD_DIR configured with PEMBLY_E2E_HOOKS=ON (else they stay
# empty); SOAK_MINUTES sets the soak's length (4; the full soak is 20).
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The asset benchmark links the program's core, so building it builds the pages too.
targets=(bench_bridge_round_trip bench_bare_window bench_bare_page_window bench_bare_pet_window bench_asset_lookup)
targets+=(bench_reminder_ops bench_device_fs pembly-nook)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build_dir" --target "${targets[@]}" >/dev/null ||
    die "the build failed; run: cmake --build $build_dir --target ${targets[*]}"
export BUILD_DIR=$build_dir
pages_dir=${PAGES_DIR:-$repo_root/web/dist}
[ -d "$pages_dir" ] || die "no built pages in $pages_dir (set PAGES_DIR)"
[ -n "${NOOK_BIN:-}" ] || build_bench_program
ensure_display

out=$(mktemp -d)
scratch_dirs+=("$out")

read -ra bridge_args <<<"${BRIDGE_ARGS:-}"
read -ra asset_args <<<"${ASSET_ARGS:-}"
echo "== CPU accounting (a thread that ends inside the window counts)" >&2
bash "$bench_dir/check_cpu_accounting.sh"
# The Ask page's answer reader runs in node with the pages' own bundler (web/node_modules).
echo "== the Ask page's answer stream reader as one event grows" >&2
timeout "${EVENT_STREAM_TIMEOUT:-300}" node "$bench_dir/event_stream.mjs" | tee "$out/event_stream" ||
    echo "the answer stream benchmark failed; its row stays empty" >&2
echo "== embedded asset lookup (the real pages)" >&2
"$build_dir/bench/bench_asset_lookup" --folder "$pages_dir" "${asset_args[@]}" | tee "$out/asset"
echo "== bridge round trip" >&2
timeout "${BRIDGE_TIMEOUT:-900}" "$build_dir/bench/bench_bridge_round_trip" "${bridge_args[@]}" | tee "$out/bridge"
echo "== cold start" >&2
# Its like-for-like window answers from what BUILD_DIR's program records, which needs
# BUILD_DIR configured with PEMBLY_E2E_HOOKS=ON; without it the cold start rows stay empty.
timeout "${COLD_TIMEOUT:-1200}" bash "$bench_dir/cold_start.sh" | tee "$out/cold" ||
    echo "the cold start benchmark failed; its rows stay empty" >&2
# REMINDER_ARGS passes options to the reminder benchmark (e.g. "--rounds 7 --in /tmp").
read -ra reminder_args <<<"${REMINDER_ARGS:-}"
echo "== reminder create as reminders grow" >&2
timeout "${REMINDER_TIMEOUT:-1800}" "$build_dir/bench/bench_reminder_ops" "${reminder_args[@]}" | tee "$out/reminders"
# DEVICE_FS_ARGS passes options to the device search benchmark (e.g. "--rounds 3 --files 5000").
read -ra device_fs_args <<<"${DEVICE_FS_ARGS:-}"
echo "== device search against grep -rniF, rg -j1 and rg on every core" >&2
timeout "${DEVICE_FS_TIMEOUT:-1800}" "$build_dir/bench/bench_device_fs" "${device_fs_args[@]}" | tee "$out/device_fs" ||
    echo "the device search benchmark failed; its rows stay empty" >&2
echo "== the Ask page while long answers arrive, every page probed" >&2
timeout "${ASK_ANSWERS_TIMEOUT:-900}" python3 "$bench_dir/ask_page.py" answers --build "$build_dir" | tee "$out/ask_answers" ||
    echo "the Ask long answers benchmark failed; its rows stay empty" >&2
echo "== the Ask page over a soak of turns" >&2
timeout "$(( ${SOAK_MINUTES:-4} * 60 + 300 ))" python3 "$bench_dir/ask_page.py" soak --build "$build_dir" \
    --minutes "${SOAK_MINUTES:-4}" | tee "$out/ask_soak" || echo "the Ask soak failed; its row stays empty" >&2
echo "== idle CPU, wake-ups and memory, settled, online and offline" >&2
timeout "${IDLE_TIMEOUT:-1800}" bash "$bench_dir/idle_cpu.sh" | tee "$out/idle"
echo "== the pet's CPU, shown, hidden and playing a keyed clip" >&2
# A pet run that fails its own checks (a clip that does not play) says why and leaves
# its rows empty; the other rows still count.
timeout "${PET_TIMEOUT:-3600}" bash "$bench_dir/pet_cpu.sh" | tee "$out/pet" ||
    echo "the pet's CPU benchmark failed; its rows stay empty" >&2
echo "== the pet page's calls to the native side while the pet rests" >&2
timeout "${PET_CALLS_TIMEOUT:-300}" bash "$bench_dir/pet_calls.sh" | tee "$out/pet_calls" ||
    echo "the pet page's call count failed; its row stays empty" >&2

# The value of key in the RESULT line of a report: field <file> <result name> <key>.
field() {
    sed -n "s/^RESULT $2 .*\b$3=\([^ ]*\).*/\1/p" "$out/$1" | head -n 1
}

# "met" when the ratio keeps to the goal: verdict <ratio> <le|ge> <limit>.
verdict() {
    awk -v v="$1" -v op="$2" -v limit="$3" 'BEGIN {
        if (v == "" || v == "nan") { print "?"; exit }
        ok = op == "le" ? v + 0 <= limit + 0 : v + 0 >= limit + 0
        print ok ? "met" : "missed" }'
}

# A limit of "-" shows a figure the goals do not judge.
row() {
    local metric=$1 ours=$2 base=$3 ratio=$4 op=$5 limit=$6 sign
    if [ "$limit" = - ]; then
        printf '%-50s %10s %10s %7s %8s\n' "$metric" "$ours" "$base" "$ratio" "-"
        return
    fi
    [ "$op" = le ] && sign="<=" || sign=">="
    printf '%-50s %10s %10s %7s %8s  %s\n' "$metric" "$ours" "$base" "$ratio" "$sign $limit" "$(verdict "$ratio" "$op" "$limit")"
}

echo
printf '%-50s %10s %10s %7s %8s  %s\n' "metric" "ours" "baseline" "ratio" "goal" ""
row "bridge round trip (us/call; bare JSON-text view)" "$(field bridge bridge ours_us)" "$(field bridge bridge bare_us)" \
    "$(field bridge bridge ratio)" le 1.15
row "cold start, main page painted (ms; same page)" "$(field cold cold_start ours_ms)" \
    "$(field cold cold_start page_ms)" "$(field cold cold_start page_ratio)" le 1.05
row "cold start, main page painted (ms; paragraph)" "$(field cold cold_start ours_ms)" \
    "$(field cold cold_start bare_ms)" "$(field cold cold_start ratio)" le -
row "memory, resident pages of the tree once (MB)" "$(field idle resident ours_mb)" "$(field idle resident bare_mb)" \
    "$(field idle resident ratio)" le 1.10
row "memory, resident pages once, offline (MB)" "$(field idle resident_offline ours_mb)" \
    "$(field idle resident bare_mb)" "$(field idle resident_offline ratio)" le 1.10
row "memory, PSS of process tree, settled (MB)" "$(field idle memory ours_mb)" "$(field idle memory bare_mb)" \
    "$(field idle memory ratio)" le 1.10
row "memory, settled, offline (MB)" "$(field idle memory_offline ours_mb)" "$(field idle memory bare_mb)" \
    "$(field idle memory_offline ratio)" le 1.10
row "idle CPU, settled (% of a core)" "$(field idle idle_cpu ours_pct)" "$(field idle idle_cpu bare_pct)" \
    "$(field idle idle_cpu ratio)" le 1.2
row "idle CPU, settled, offline (% of a core)" "$(field idle idle_cpu_offline ours_pct)" \
    "$(field idle idle_cpu bare_pct)" "$(field idle idle_cpu_offline ratio)" le 1.2
row "idle wake-ups, settled (per s)" "$(field idle wakeups ours_per_s)" "$(field idle wakeups bare_per_s)" \
    "$(field idle wakeups ratio)" le 1.2
row "idle wake-ups, settled, offline (per s)" "$(field idle wakeups_offline ours_per_s)" \
    "$(field idle wakeups bare_per_s)" "$(field idle wakeups_offline ratio)" le 1.2
row "asset lookup throughput (MB/s; plain Brotli)" "$(field asset asset_lookup ours_mbps)" \
    "$(field asset asset_lookup plain_mbps)" "$(field asset asset_lookup ratio)" ge 0.95
row "Ask answer reader, 16 MiB event (ms; 16 x 1 MiB)" "$(field event_stream event_stream large_ms)" \
    "$(field event_stream event_stream scaled_ms)" "$(field event_stream event_stream ratio)" le 1.5
row "Ask long answers, slowest page probe (ms; goal itself)" "$(field ask_answers ask_long_answers probe_ms)" "-" \
    "$(field ask_answers ask_long_answers probe_ms)" le 1000
row "Ask long answers, web process growth (MB; idle RSS)" "$(field ask_answers ask_long_answers growth_mb)" \
    "$(field ask_answers ask_long_answers idle_mb)" "$(field ask_answers ask_long_answers growth_mb)" le 300
row "Ask soak, web process slope (MB/min; goal itself)" "$(field ask_soak ask_soak web_mb_per_min)" "-" \
    "$(field ask_soak ask_soak web_mb_per_min)" le 0.2
row "reminder create at 10,000 (ms; at 100)" "$(field reminders reminder_ops large_ms)" \
    "$(field reminders reminder_ops small_ms)" "$(field reminders reminder_ops ratio)" le 3
row "1,000 reminder creates: last 100 (ms; first 100)" "$(field reminders reminder_ops last_ms)" \
    "$(field reminders reminder_ops first_ms)" "$(field reminders reminder_ops growth)" le 2
for kind in "ascii_tree:ASCII tree" "non_ascii_text:non-ASCII text" "one_line:one 64 MiB line"; do
    key=${kind%%:*}
    row "device search, ${kind#*:} (ms; grep -rniF)" "$(field device_fs device_fs "grep_${key}_ours_ms")" \
        "$(field device_fs device_fs "grep_${key}_ref_ms")" "$(field device_fs device_fs "grep_${key}_ratio")" le 1.2
done
for kind in "ascii_tree:ASCII tree" "ascii_28MB_tree:ASCII tree of 28 MB" "ascii_111MB_tree:ASCII tree of 111 MB" \
    "ascii_444MB_tree:ASCII tree of 444 MB"; do
    key=${kind%%:*}
    row "device search, ${kind#*:} (ms; rg -iF, every core)" "$(field device_fs device_fs "rg_all_${key}_ours_ms")" \
        "$(field device_fs device_fs "rg_all_${key}_ref_ms")" "$(field device_fs device_fs "rg_all_${key}_ratio")" le 1.0
done
for kind in "ascii_tree:ASCII tree:1.2" "ascii_28MB_tree:ASCII tree of 28 MB:1.2" \
    "ascii_111MB_tree:ASCII tree of 111 MB:1.2" "ascii_444MB_tree:ASCII tree of 444 MB:1.2" \
    "non_ascii_text:non-ASCII text:1.2" "one_line:one 64 MiB line:1.5" \
    "one_line_non_ascii:one 64 MiB non-ASCII line:1.5" "one_line_256:one 256 MiB line:1.5" \
    "one_line_non_ascii_256:one 256 MiB non-ASCII line:1.5"; do
    key=${kind%%:*} label_goal=${kind#*:}
    row "device search, ${label_goal%:*} (ms; rg -iF -j1)" "$(field device_fs device_fs "rg_${key}_ours_ms")" \
        "$(field device_fs device_fs "rg_${key}_ref_ms")" "$(field device_fs device_fs "rg_${key}_ratio")" le "${label_goal##*:}"
done
row "pet stand-in shown, CPU (% of a core; bare view)" "$(field pet pet_cpu shown_pct)" "$(field pet pet_cpu bare_pct)" \
    "$(field pet pet_cpu shown_ratio)" le 1.05
row "pet stand-in shown, CPU (% of a core; goal itself)" "$(field pet pet_cpu shown_pct)" "-" \
    "$(field pet pet_cpu shown_pct)" le 5
row "pet keyed clip, CPU (% of a core; bare view)" "$(field pet pet_cpu clip_pct)" "$(field pet pet_cpu bare_clip_pct)" \
    "$(field pet pet_cpu clip_ratio)" le 1.05
row "pet hidden, CPU (% of a core; hidden bare view)" "$(field pet pet_cpu hidden_pct)" "$(field pet pet_cpu bare_hidden_pct)" \
    "$(field pet pet_cpu hidden_ratio)" le 1.1
row "pet at rest, input shapes told in 30 s (goal itself)" "$(field pet_calls pet_calls shapes)" "-" \
    "$(field pet_calls pet_calls shapes)" le 0
row "pet at rest, page calls to native in 30 s (all)" "$(field pet_calls pet_calls calls)" "-" \
    "$(field pet_calls pet_calls calls)" le -
echo
echo "Other web engine processes on the machine at the memory readings (PSS, MB, median):" \
    "$(field idle memory others_ours_mb) beside ours, $(field idle memory_offline others_ours_mb) beside ours offline," \
    "$(field idle memory others_bare_mb) beside the baseline. They share the engine's libraries, so" \
    "more of them lowers every side's PSS."
