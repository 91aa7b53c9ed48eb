#!/usr/bin/env bash
# What the program costs while nobody touches it: CPU time of the program and
# of its web processes over a quiet stretch once the main page is up, as a
# share of one core.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

duration_s=${DURATION:-30}
limit_s=${START_TIMEOUT:-60}
# Extra quiet time between the ready line and the first reading (none by default).
settle_s=${SETTLE:-0}
[ -x "$nook_bin" ] || die "missing $nook_bin (build the pembly-nook target)"
ensure_display
ticks_per_s=$(getconf CLK_TCK)

# utime + stime of one process or thread from its stat file into $ticks (empty
# when it is gone), and of the children it has waited for into $reaped. The
# command name may hold spaces and parentheses, so fields count from the last
# ')'. Builtins only: a reading should not cost the forks it would measure.
read_stat() {
    local text fields
    ticks=""
    reaped=0
    { IFS= read -r text <"$1"; } 2>/dev/null || return 0
    read -ra fields <<<"${text##*) }"
    ticks=$((fields[11] + fields[12]))
    reaped=$((fields[13] + fields[14]))
}

# "<id> <ticks> <name>" per line for each path of /proc/<id>.
tick_table() {
    local dir name
    for dir in "$@"; do
        read_stat "$dir/stat"
        [ -n "$ticks" ] || continue
        { IFS= read -r name <"$dir/comm"; } 2>/dev/null || name='?'
        echo "${dir##*/} $ticks ${name// /_}"
    done
}

# One reading: the program's own total, its threads and its descendants, with
# the time taken halfway. Sets $own, $own_reaped and $at_us; writes <prefix>.threads
# and <prefix>.children.
snapshot() {
    local prefix=$1 kids=() pid
    for pid in $(descendants_of "$nook_pid"); do kids+=("/proc/$pid"); done
    read_stat "/proc/$nook_pid/stat"
    own=$ticks
    own_reaped=$reaped
    at_us=$(now_us)
    tick_table /proc/"$nook_pid"/task/* >"$prefix.threads"
    tick_table "${kids[@]}" >"$prefix.children"
}

# Lines "<id> <delta> <name>" from two tables; ids that appeared meanwhile count in full.
deltas() {
    awk 'NR == FNR { before[$1] = $2; next } { print $1, $2 - ($1 in before ? before[$1] : 0), $3 }' "$1" "$2"
}

percent() {
    awk -v t="$1" -v hz="$ticks_per_s" -v us="$2" 'BEGIN { printf "%.2f\n", t / hz / (us / 1e6) * 100 }'
}

fresh_profile
work=$(dirname "$run_home")
log="$work/stderr.log"
HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" PEMBLY_TRACE_BRIDGE=1 \
    setsid "$nook_bin" 2>"$log" >/dev/null </dev/null &
nook_pid=$!
trap 'kill_session "$nook_pid"; bench_cleanup' EXIT

ready=""
for _ in $(seq 1 $((limit_s * 10))); do
    if grep -qF -- "$ready_line" "$log"; then
        ready=yes
        break
    fi
    kill -0 "$nook_pid" 2>/dev/null || die "pembly-nook ended before its main page was up: $(tail -n 5 "$log")"
    sleep 0.1
done
[ -n "$ready" ] || die "pembly-nook did not report within ${limit_s}s"
[ "$settle_s" = 0 ] || sleep "$settle_s"

snapshot "$work/t0"
own0=$own reaped0=$own_reaped t0=$at_us

sleep "$duration_s"

snapshot "$work/t1"
[ -n "$own" ] || die "pembly-nook ended during the measurement: $(tail -n 5 "$log")"
own1=$own reaped1=$own_reaped t1=$at_us
elapsed_us=$((t1 - t0))

own=$((own1 - own0))
children=$(deltas "$work/t0.children" "$work/t1.children" | awk '{ s += $2 } END { print s + 0 }')
children=$((children + reaped1 - reaped0))
own_pct=$(percent "$own" "$elapsed_us")
all_pct=$(percent $((own + children)) "$elapsed_us")

echo "idle CPU over $(awk -v us="$elapsed_us" 'BEGIN { printf "%.1f", us / 1e6 }') s after the main page was up (share of one core)"
printf '  pembly-nook alone         : %6s %%  (%d ticks at %d Hz)\n' "$own_pct" "$own" "$ticks_per_s"
printf '  with its web processes    : %6s %%  (target < 1%%)\n' "$all_pct"
echo "  busiest threads of the program (ticks):"
deltas "$work/t0.threads" "$work/t1.threads" | sort -k2,2nr | head -n 3 | awk '{ printf "    %-20s tid %-8s %s\n", $3, $1, $2 }'
echo "  child processes (ticks):"
deltas "$work/t0.children" "$work/t1.children" | sort -k2,2nr | awk '{ printf "    %-20s pid %-8s %s\n", $3, $1, $2 }'
echo "RESULT idle_cpu own_pct=$own_pct all_pct=$all_pct seconds=$duration_s"
