#!/usr/bin/env bash
# Checks the CPU accounting the benchmarks rest on (lib.sh's thread_cpu_ns and
# cpu_ns_between) on a known case: a process whose helper thread runs about 300 ms
# and ends between two readings, while its main thread sleeps. The time of the ended
# thread must count. Prints "RESULT cpu_accounting ..." and fails when it does not.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

work=$(mktemp -d)
scratch_dirs+=("$work")
burn_ms=300
# The thread starts on a line from the script, so it runs between the two readings.
mkfifo "$work/go"
python3 - "$work/go" "$burn_ms" <<'PY' &
import sys, threading, time
go, burn_ms = sys.argv[1], int(sys.argv[2])
def burn():
    end = time.thread_time() + burn_ms / 1000
    while time.thread_time() < end:
        pass
with open(go) as f:
    f.readline()
t = threading.Thread(target=burn)
t.start()
t.join()
time.sleep(30)
PY
pid=$!
exec 5>"$work/go"
sleep 0.2
thread_cpu_ns "$pid" >"$work/t0"
echo go >&5
exec 5>&-
# The thread is gone once the process is down to its main thread again.
tasks=()
for _ in $(seq 1 100); do
    sleep 0.1
    tasks=("/proc/$pid/task"/*)
    [ "${#tasks[@]}" = 1 ] && break
done
[ "${#tasks[@]}" = 1 ] || die "the helper thread did not end within 10 s"
thread_cpu_ns "$pid" >"$work/t1"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
counted_ms=$(cpu_ns_between "$work/t0" "$work/t1" | awk '{ s += $2 } END { printf "%d\n", s / 1e6 }')
echo "RESULT cpu_accounting burned_ms=$burn_ms counted_ms=$counted_ms"
# A tick or two either way, and the interpreter's own few milliseconds.
if [ "$counted_ms" -lt $((burn_ms - 25)) ] || [ "$counted_ms" -gt $((burn_ms + 100)) ]; then
    die "a thread that ran ${burn_ms} ms and ended was counted as ${counted_ms} ms"
fi
