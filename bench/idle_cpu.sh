#!/usr/bin/env bash
# What the program costs once it has settled and nobody touches it, next to
# bare GTK + WebKit windows of the same sizes, shown or hidden and tuned as the
# program's are (bench_bare_window --stay):
#  - idle CPU and wake-ups: CPU time of the process and all its descendants,
#    and how often their threads were put on a processor, over a quiet stretch
#    (DURATION, 60 s) that starts SETTLE (40 s) after the ready line;
#  - memory: at the end of that stretch, the resident pages of the process and
#    all its descendants (the web processes), each page once (tree_memory.py),
#    which holds whatever else runs; and their PSS, with the PSS of the other web
#    engine processes on the machine at that moment (they share the engine's
#    libraries, which lowers everyone's PSS).
# The program runs twice: online, with its update checks answered by the local
# stub (one at start, then nothing for a day) and its usage records taken by the
# service stub (the first 30 s after start), and offline, in a network
# namespace of its own with only loopback, where every check fails and is
# retried (a minute later, then 5, 15 and 30 minutes), and so is every usage
# upload (30 s later, the pause doubling), as for a user without a network: the
# stretch holds the first retries. Each run is alone on the machine's
# share of this benchmark, in turn; ROUNDS rounds rotate the order, and the
# figures are the medians of each round's ratios to the bare windows.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

duration_s=${DURATION:-60}
settle_s=${SETTLE:-40}
rounds=${ROUNDS:-2}
limit_s=${START_TIMEOUT:-60}
bare_bin=${BARE_BIN:-$build_dir/bench/bench_bare_window}
# The windows the program opens at start-up, as they are when it has settled on a
# fresh profile: main, pet, Ask, reminder, screensaver (see BARE_WINDOWS below).
read -ra bare_windows <<<"${BARE_WINDOWS:-1100x720 408x632:hidden:transparent 420x640:hidden 360x240:hidden 1920x1080:hidden:transparent}"
[ -x "$nook_bin" ] || die "missing $nook_bin (bench/run.sh builds it)"
[ -x "$bare_bin" ] || die "missing $bare_bin (build the bench_bare_window target)"
ensure_display
start_update_stub
start_service_stub
# The offline run needs a network namespace; without one it cannot be measured honestly.
unshare -n true 2>/dev/null || unshare -rn true 2>/dev/null ||
    die "cannot make a network namespace (unshare -n), which the offline run needs"
command -v ip >/dev/null || die "ip (iproute2) is not installed"

# thread_cpu_ns of every process of the tree.
cpu_listing() {
    local pid
    for pid in "$@"; do thread_cpu_ns "$pid"; done
}

# PSS in kB of each process given, one "<id> <kB> <name>" per line.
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

# The web engine's processes on the machine outside the given tree.
other_engine_processes() {
    local tree=" $* " pid name
    for pid in $(pgrep -f '^[^ ]*WebKit[A-Za-z]*Process ' || true); do
        [[ $tree == *" $pid "* ]] && continue
        { IFS= read -r name <"/proc/$pid/comm"; } 2>/dev/null || continue
        echo "$pid"
    done
}

# Runs one side ("ours", "offline" or "bare") to its ready line, lets it settle,
# and measures it. Sets $cpu_pct, $wakeups_s, $pages_mb, $pss_mb and $others_mb;
# prints the details to stderr.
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
    elif [ "$side" = offline ]; then
        line=$ready_line
        # unshare and the shell exec in place: the id is the program's.
        # shellcheck disable=SC2016  # the inner shell expands $0
        HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" PEMBLY_TRACE_BRIDGE=1 \
            setsid unshare -n sh -c 'ip link set lo up && exec "$0"' "$nook_bin" 2>"$log" >/dev/null </dev/null &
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

    local work tree
    work=$(dirname "$run_home")
    tree=$(tree_of "$pid")
    # shellcheck disable=SC2086  # one id per word
    cpu_listing $tree >"$work/t0"
    t0=$(now_us)
    sleep "$duration_s"
    tree=$(tree_of "$pid")
    # shellcheck disable=SC2086
    cpu_listing $tree >"$work/t1"
    t1=$(now_us)
    thread_roles "$pid" >"$work/roles"
    # shellcheck disable=SC2086
    pss_table $tree >"$work/pss"
    # shellcheck disable=SC2086
    python3 "$bench_dir/tree_memory.py" --by-kind $tree >"$work/pages" || die "tree_memory.py failed"
    # shellcheck disable=SC2046,SC2086
    pss_table $(other_engine_processes $tree) >"$work/others"
    kill -0 "$pid" 2>/dev/null || die "$side ended during the measurement: $(tail -n 5 "$log")"
    # A program that never reached the stub is checking a real host: its figure would
    # hang on this machine's network. Offline, nothing may reach it.
    if [ "$side" = ours ] && [ "$(update_checks_answered)" = "$checks_before" ]; then
        die "the program never asked the update stub (NOOK_BIN must be a build made by bench/run.sh)"
    fi
    if [ "$side" = offline ] && [ "$(update_checks_answered)" != "$checks_before" ]; then
        die "the offline program reached the update stub"
    fi
    elapsed_us=$((t1 - t0))
    cpu_ns_between "$work/t0" "$work/t1" >"$work/ran"
    local used runs
    used=$(awk '{ s += $2 } END { print s + 0 }' "$work/ran")
    runs=$(awk '{ s += $3 } END { print s + 0 }' "$work/ran")
    cpu_pct=$(awk -v ns="$used" -v us="$elapsed_us" 'BEGIN { printf "%.3f\n", ns / 10 / us }')
    # Five decimals: a settled program wakes a few times in ten minutes, which two
    # decimals would round to nothing and leave the ratio undefined.
    wakeups_s=$(awk -v n="$runs" -v us="$elapsed_us" 'BEGIN { printf "%.5f\n", n * 1e6 / us }')
    pss_mb=$(awk '{ s += $2 } END { printf "%.1f\n", s / 1024 }' "$work/pss")
    pages_mb=$(awk 'NR == 1 { printf "%.1f\n", $1 / 1024 }' "$work/pages")
    others_mb=$(awk '{ s += $2 } END { printf "%.1f\n", s / 1024 }' "$work/others")
    {
        echo "  $side: idle CPU ${cpu_pct} % of a core and ${wakeups_s} wake-ups/s over $((elapsed_us / 1000000)) s," \
            "resident ${pages_mb} MB, PSS ${pss_mb} MB (other web engine processes on the machine: $(wc -l <"$work/others"), ${others_mb} MB PSS)"
        while read -r id ns n; do
            printf '    %-18s pid %-8s %8.1f ms %6s runs\n' "$(cat "/proc/$id/comm" 2>/dev/null || echo '?')" "$id" \
                "$(awk -v v="$ns" 'BEGIN { print v / 1e6 }')" "$n"
        done <"$work/ran"
        echo "    wake-ups by thread (threads of one role summed):"
        role_runs_between "$work/roles" "$work/t0" "$work/t1" |
            awk -v us="$elapsed_us" '{ printf "      %-34s %7d  %6.3f/s\n", $1, $2, $2 * 1e6 / us }'
        awk '{ printf "    %-18s pid %-8s %8.1f MB PSS\n", $3, $1, $2 / 1024 }' "$work/pss"
        awk 'NR > 1 { kb = $1; $1 = ""; printf "    resident, %-30s %8.1f MB\n", substr($0, 2), kb / 1024 }' "$work/pages"
    } >&2
    # The program at rest wakes well under once a second; more means something keeps it busy.
    if awk -v w="$wakeups_s" 'BEGIN { exit !(w > 1) }'; then
        flagged+=("$side at ${wakeups_s} wake-ups/s")
        echo "  FLAGGED: $side woke ${wakeups_s} times a second, above 1; see its threads above" >&2
    fi
    kill_session "$pid"
    current_pid=""
    end_launched_buses "$run_home"
    rm -rf -- "$work"
}

current_pid=""
flagged=()
trap '[ -z "$current_pid" ] || kill_session "$current_pid"; bench_cleanup' EXIT

sides=(ours offline bare)
declare -A cpu_of wake_of mem_of pages_of others_of last_cpu last_wake last_mem last_pages
cpu_ratios=() wake_ratios=() mem_ratios=() pages_ratios=()
offline_cpu_ratios=() offline_wake_ratios=() offline_mem_ratios=() offline_pages_ratios=()
for i in $(seq 1 "$rounds"); do
    # Each side goes first, second and last in turn.
    shift_by=$(((i - 1) % 3))
    order=("${sides[@]:shift_by}" "${sides[@]:0:shift_by}")
    for side in "${order[@]}"; do
        measure "$side"
        cpu_of[$side]+="$cpu_pct " wake_of[$side]+="$wakeups_s " mem_of[$side]+="$pss_mb " others_of[$side]+="$others_mb "
        pages_of[$side]+="$pages_mb "
        last_cpu[$side]=$cpu_pct last_wake[$side]=$wakeups_s last_mem[$side]=$pss_mb last_pages[$side]=$pages_mb
    done
    cpu_ratios+=("$(ratio "${last_cpu[ours]}" "${last_cpu[bare]}")")
    wake_ratios+=("$(ratio "${last_wake[ours]}" "${last_wake[bare]}")")
    mem_ratios+=("$(ratio "${last_mem[ours]}" "${last_mem[bare]}")")
    offline_cpu_ratios+=("$(ratio "${last_cpu[offline]}" "${last_cpu[bare]}")")
    offline_wake_ratios+=("$(ratio "${last_wake[offline]}" "${last_wake[bare]}")")
    offline_mem_ratios+=("$(ratio "${last_mem[offline]}" "${last_mem[bare]}")")
    pages_ratios+=("$(ratio "${last_pages[ours]}" "${last_pages[bare]}")")
    offline_pages_ratios+=("$(ratio "${last_pages[offline]}" "${last_pages[bare]}")")
done

# The median of one side's figures: median_of <array name> <side>.
median_of() {
    local -n figures=$1
    # shellcheck disable=SC2086  # one figure per word
    median ${figures[$2]}
}
declare -A cpu wake mem pages others
for side in "${sides[@]}"; do
    cpu[$side]=$(median_of cpu_of "$side") wake[$side]=$(median_of wake_of "$side") pages[$side]=$(median_of pages_of "$side")
    mem[$side]=$(median_of mem_of "$side") others[$side]=$(median_of others_of "$side")
done
cr=$(median "${cpu_ratios[@]}") wr=$(median "${wake_ratios[@]}") mr=$(median "${mem_ratios[@]}")
pr=$(median "${pages_ratios[@]}") opr=$(median "${offline_pages_ratios[@]}")
ocr=$(median "${offline_cpu_ratios[@]}") owr=$(median "${offline_wake_ratios[@]}") omr=$(median "${offline_mem_ratios[@]}")
echo "settled (${settle_s} s after ready, then ${duration_s} s): $rounds round(s), order rotating"
printf '  idle CPU, share of a core : online %s %%, offline %s %%, five bare windows %s %%, ratios %s and %s\n' \
    "${cpu[ours]}" "${cpu[offline]}" "${cpu[bare]}" "$cr" "$ocr"
printf '  wake-ups per second       : online %s, offline %s, five bare windows %s, ratios %s and %s\n' \
    "${wake[ours]}" "${wake[offline]}" "${wake[bare]}" "$wr" "$owr"
printf '  resident pages, each once: online %s MB, offline %s MB, five bare windows %s MB, ratios %s and %s\n' \
    "${pages[ours]}" "${pages[offline]}" "${pages[bare]}" "$pr" "$opr"
printf '  PSS of the process tree   : online %s MB, offline %s MB, five bare windows %s MB, ratios %s and %s\n' \
    "${mem[ours]}" "${mem[offline]}" "${mem[bare]}" "$mr" "$omr"
printf '  other web engine processes on the machine meanwhile (PSS, median): %s MB beside online, %s MB beside offline, %s MB beside bare\n' \
    "${others[ours]}" "${others[offline]}" "${others[bare]}"
for run in "${flagged[@]}"; do echo "  FLAGGED run above 1 wake-up per second: $run"; done
echo "RESULT idle_cpu ours_pct=${cpu[ours]} bare_pct=${cpu[bare]} ratio=$cr"
echo "RESULT idle_cpu_offline ours_pct=${cpu[offline]} bare_pct=${cpu[bare]} ratio=$ocr"
echo "RESULT wakeups ours_per_s=${wake[ours]} bare_per_s=${wake[bare]} ratio=$wr"
echo "RESULT wakeups_offline ours_per_s=${wake[offline]} bare_per_s=${wake[bare]} ratio=$owr"
echo "RESULT resident ours_mb=${pages[ours]} bare_mb=${pages[bare]} ratio=$pr"
echo "RESULT resident_offline ours_mb=${pages[offline]} bare_mb=${pages[bare]} ratio=$opr"
echo "RESULT memory ours_mb=${mem[ours]} bare_mb=${mem[bare]} ratio=$mr others_ours_mb=${others[ours]} others_bare_mb=${others[bare]}"
echo "RESULT memory_offline ours_mb=${mem[offline]} bare_mb=${mem[bare]} ratio=$omr others_ours_mb=${others[offline]} others_bare_mb=${others[bare]}"
