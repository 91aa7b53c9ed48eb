#!/usr/bin/env bash
# How often the pet page calls the native side while the pet rests: the program with a
# pet and no media (the stand-in figure, breathing) is left alone for WARM seconds,
# then every command its pet page invokes over DURATION seconds is counted from the
# bridge trace (PEMBLY_TRACE_BRIDGE=1). A pet at rest has nothing to tell: each call
# wakes the web and UI main threads, and a new input shape the X server, the window
# manager and the compositor too. Under openbox and picom when they are installed, as
# on a user's desktop (without a compositor the window is cut to each breath step's
# outline, which has to be told). Expected: 0.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

duration_s=${DURATION:-30}
warm_s=${WARM:-40}
[ -x "$nook_bin" ] || die "missing $nook_bin (bench/run.sh builds it)"
ensure_display
start_update_stub
start_service_stub
desktop_pids=()
if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    desktop_pids+=($!)
    sleep 0.5
fi
if command -v picom >/dev/null 2>&1; then
    picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
    desktop_pids+=($!)
    sleep 0.5
fi
finish() {
    local pid
    for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    bench_cleanup
}
trap finish EXIT

fresh_profile
data="$run_home/.local/share/com.pemblynook.zorvy"
mkdir -p "$data"
echo '{"activePetId":"p1","pets":[{"id":"p1"}],"localeInitialized":true,"launchAtStartupMigrationVersion":1}' \
    >"$data/settings.json"
log="$(dirname "$run_home")/out.log"
HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" PEMBLY_TRACE_BRIDGE=1 \
    setsid "$nook_bin" --autostart 2>"$log" >/dev/null </dev/null &
pid=$!
sleep "$warm_s"
kill -0 "$pid" 2>/dev/null || die "the program ended before it was measured: $(tail -n 5 "$log")"
before=$(wc -l <"$log")
sleep "$duration_s"
kill_session "$pid"
window=$(tail -n +"$((before + 1))" "$log")
# shellcheck disable=SC2016  # the backquotes are part of the line
calls=$(grep -c '^\[shell\] window `pet` invoked `' <<<"$window" || true)
# shellcheck disable=SC2016
shapes=$(grep -c '^\[shell\] window `pet` invoked `set_pet_hint_input_regions`' <<<"$window" || true)
echo "pet page at rest over ${duration_s} s: ${calls} calls to the native side, ${shapes} of them input shapes"
# shellcheck disable=SC2016
grep '^\[shell\] window `pet` invoked `' <<<"$window" | sed 's/^.*invoked `\([^`]*\)`.*/\1/' | sort | uniq -c | sed 's/^/  /' || true
echo "RESULT pet_calls calls=$calls shapes=$shapes seconds=$duration_s"
