#!/usr/bin/env bash
# Wall time from process start until the first frame of a page is out, for the program
# and two bare GTK + WebKit windows. The program's main page must first have run its
# start-up commands and rendered its controls with the real state (the frame after that
# marks "view-painted" on the page's timeline, which the shell logs). The bare windows:
#   paragraph  one window, one paragraph (bench_bare_window): the least a page can cost;
#   page       like for like (bench_bare_page_window): the program's own built pages, its
#              bridge scripts and paint mark, each call answered with the answer the
#              program gave on a fresh profile, recorded at the start of this run from a
#              test build (BUILD_DIR with PEMBLY_E2E_HOOKS=ON; RECORD_BIN names another).
# Runs come in rounds of the three, whose order turns each round, each run with a fresh
# HOME and XDG_RUNTIME_DIR; each figure is the median of the rounds' ratios.
# TIMELINE=1 also lays the program's start beside the like-for-like window's: the median
# time after launch of each point both write with PEMBLY_TRACE_START=1.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

runs=${RUNS:-11}
limit_s=${START_TIMEOUT:-60}
pause_s=${PAUSE:-1}
bare_bin=${BARE_BIN:-$build_dir/bench/bench_bare_window}
page_bin=${PAGE_BIN:-$build_dir/bench/bench_bare_page_window}
record_bin=${RECORD_BIN:-$build_dir/pembly-nook}
pages_dir=${BENCH_PAGES_DIR:-$bench_program_dir/pages}
[ -x "$bare_bin" ] || die "missing $bare_bin (build the bench_bare_window target)"
[ -x "$page_bin" ] || die "missing $page_bin (build the bench_bare_page_window target)"
[ -x "$nook_bin" ] || die "missing $nook_bin (bench/run.sh builds it)"
[ -x "$record_bin" ] || die "missing $record_bin (a test build of the program, configured with PEMBLY_E2E_HOOKS=ON)"
[ -f "$pages_dir/index.html" ] || die "no built pages in $pages_dir (bench/run.sh builds them; set BENCH_PAGES_DIR)"
ensure_display
start_update_stub
start_service_stub

scratch=$(mktemp -d)
scratch_dirs+=("$scratch")
trace_env=()
[ "${TIMELINE:-0}" = 1 ] && trace_env=(PEMBLY_TRACE_START=1)

# Starts the command in a session of its own, reads its stdout (stream 1) or
# stderr (stream 2) until a line holds `text`, then ends the whole session.
# Sets $elapsed_ms; with $timeline_out set, appends each "[start]" line either stream
# wrote to it as "<point>\t<ms after launch>". Extra environment comes in $run_env.
run_env=()
timeline_out=""
time_until_line() {
    local stream=$1 text=$2
    shift 2
    fresh_profile
    local fifo="$run_home/.bench-stream" other="$run_home/.bench-other" seen="$run_home/.bench-seen"
    local pid start found=""
    mkfifo "$fifo"
    : >"$seen"
    start=$(now_us)
    if [ "$stream" = 1 ]; then
        env HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" PEMBLY_TRACE_BRIDGE=1 "${trace_env[@]}" "${run_env[@]}" \
            setsid "$@" >"$fifo" 2>"$other" </dev/null &
    else
        env HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" PEMBLY_TRACE_BRIDGE=1 "${trace_env[@]}" "${run_env[@]}" \
            setsid "$@" 2>"$fifo" >"$other" </dev/null &
    fi
    pid=$!
    exec 3<"$fifo"
    # awk takes the lines as they come, in whole blocks (mawk only with -W interactive;
    # otherwise it waits for a full buffer). Read a line at a time by the shell, every log
    # line before the one awaited cost a system call a byte and a fork, and the side
    # that logs more was seen later than it wrote the line.
    # shellcheck disable=SC2016  # the dollars are awk's
    if timeout "$limit_s" awk -W interactive -v text="$text" -v seen="$seen" \
        '{ print >>seen } index($0, text) { found = 1; exit } END { exit !found }' <&3; then
        found=$(now_us)
    fi
    kill_session "$pid"
    exec 3<&-
    if [ -n "$timeline_out" ]; then
        cat "$seen" "$other" | awk -v start="$start" '
            /^\[start\] .* at [0-9]+$/ {
                at = $NF; sub(/^\[start\] /, ""); sub(/ at [0-9]+$/, "")
                if (!($0 in done)) { done[$0] = 1; printf "%s\t%.1f\n", $0, (at - start) / 1000 }
            }' >>"$timeline_out"
    fi
    end_launched_buses "$run_home"
    rm -rf -- "$(dirname "$run_home")"
    [ -n "$found" ] || die "$(basename "$1") did not report within ${limit_s}s"
    elapsed_ms=$(awk -v a="$start" -v b="$found" 'BEGIN { printf "%.1f\n", (b - a) / 1000 }')
}

# The program's answers on a fresh profile, as its test build records them: one start
# until the main page is painted.
answers=$scratch/answers.tsv
run_env=(PEMBLY_E2E_RECORD_BRIDGE="$answers")
time_until_line 2 "$painted_line" "$record_bin"
run_env=()
grep -q '^main	' "$answers" 2>/dev/null ||
    die "$record_bin recorded no answers (configure its build with PEMBLY_E2E_HOOKS=ON, or set RECORD_BIN)"
echo "  recorded $(grep -c '^main	' "$answers") calls of the main page" >&2

run_side() {
    case $1 in
        paragraph) time_until_line 1 "page painted" "$bare_bin" ;;
        page)
            timeline_out=${timelines:+$timelines/page}
            time_until_line 1 "page painted" "$page_bin" --pages "$pages_dir" --answers "$answers"
            ;;
        ours)
            timeline_out=${timelines:+$timelines/ours}
            time_until_line 2 "$painted_line" "$nook_bin"
            ;;
    esac
    timeline_out=""
}

timelines=""
if [ "${TIMELINE:-0}" = 1 ]; then
    timelines=$scratch/timelines
    mkdir -p "$timelines"
fi
sides=(paragraph page ours)
bare_runs=()
page_runs=()
nook_runs=()
bare_ratios=()
page_ratios=()
for i in $(seq 1 "$runs"); do
    # The order turns each round, so no side always meets the quieter machine.
    declare -A took=()
    for k in 0 1 2; do
        side=${sides[$(((i + k) % 3))]}
        run_side "$side"
        took[$side]=$elapsed_ms
        sleep "$pause_s"
    done
    bare_runs+=("${took[paragraph]}")
    page_runs+=("${took[page]}")
    nook_runs+=("${took[ours]}")
    bare_ratios+=("$(ratio "${took[ours]}" "${took[paragraph]}")")
    page_ratios+=("$(ratio "${took[ours]}" "${took[page]}")")
    echo "  round $i: paragraph ${took[paragraph]} ms, page ${took[page]} ms, ours ${took[ours]} ms," \
        "ratios ${page_ratios[-1]} (page) ${bare_ratios[-1]} (paragraph)" >&2
    unset took
done

bare=$(median "${bare_runs[@]}")
page=$(median "${page_runs[@]}")
ours=$(median "${nook_runs[@]}")
r=$(median "${bare_ratios[@]}")
rp=$(median "${page_ratios[@]}")
echo "cold start to the main page's first interactive paint: $runs rounds, order turning, median of the ratios"
echo "  load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf '  bare window, one paragraph   : %8.1f ms  (runs: %s)\n' "$bare" "${bare_runs[*]}"
printf '  bare window, our main page   : %8.1f ms  (runs: %s)\n' "$page" "${page_runs[*]}"
printf '  pembly-nook main page        : %8.1f ms  (runs: %s)\n' "$ours" "${nook_runs[*]}"
printf '  ratio ours/bare main page    : %8s  (rounds: %s)\n' "$rp" "${page_ratios[*]}"
printf '  ratio ours/bare paragraph    : %8s  (rounds: %s)\n' "$r" "${bare_ratios[*]}"
if [ -n "$timelines" ]; then
    echo "timeline, median ms after launch (- where a side has no such point):"
    awk -F '\t' '
        { side = FILENAME; sub(/.*\//, "", side); key = side SUBSEP $1; n[key]++; v[key, n[key]] = $2
          if (!($1 in order)) { order[$1] = ++points; name[points] = $1 } }
        function median(key,   i, j, t, m, a) {
            m = n[key]; if (m == 0) return "-"
            for (i = 1; i <= m; i++) a[i] = v[key, i] + 0
            for (i = 2; i <= m; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
            return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
        }
        END {
            printf "  %-48s %10s %10s\n", "point", "bare page", "ours"
            for (p = 1; p <= points; p++) {
                page = median("page" SUBSEP name[p]); ours = median("ours" SUBSEP name[p])
                sort_key = ours != "-" ? ours : page
                printf "%012.1f\t  %-48s %10s %10s\n", sort_key, name[p], page, ours
            }
        }' "$timelines"/* | sort | cut -f2-
fi
echo "RESULT cold_start bare_ms=$bare ours_ms=$ours ratio=$r page_ms=$page page_ratio=$rp"
