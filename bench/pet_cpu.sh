#!/usr/bin/env bash
# What the pet costs: CPU time of the whole program (with its web processes) over
# DURATION seconds while the pet is shown and its stand-in figure animates, next to
# a bare transparent WebKitGTK window running the same animation (tuned as the
# program is: one software drawing thread); and with no pet, every window hidden,
# next to the same bare window holding still, hidden too (the engine checks now and
# then that a web process showing nothing is still alive, and does so for both);
# and with a keyed clip (256 px,
# 15 fps, VP9 with alpha, made here with ffmpeg the way the media cache keys them),
# next to the bare window playing the same file. ROUNDS paired rounds. Under a window
# manager and a compositing manager when openbox and picom are installed, as on a
# user's desktop. The clip's figures count only when both sides are seen playing it:
# the window's picture, read from the X server a few times while it is measured,
# must change (the clip moves a square across the stage).
#
# ROUNDS (or PET_ROUNDS, which bench/run.sh passes on alone) sets the pairs per kind
# (default 6); KINDS picks the kinds measured ("shown hidden clip" by default). With
# TOGETHER=1 the two sides of a pair run at once, each on an X display (and desktop) of
# its own, and are measured over the same seconds: other work on the machine then falls
# on both alike, which takes most of the spread out of single pairs (a bare window
# against itself: within 0.05 over 60 s, where one after the other moves it by 0.2). With
# THREADS=1 it also prints where the time went: per thread, by role ("ui-main" is the
# program's or the bare window's main thread, "WebKitWebProces-main" the web process's,
# others "<process>/<thread>" by name), the median over the rounds of each side and
# their difference.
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
command -v ffmpeg >/dev/null || die "ffmpeg is not installed"
ensure_display
start_update_stub
start_service_stub
clip_dir=$(mktemp -d)
scratch_dirs+=("$clip_dir")
clip=$clip_dir/01-idle.webm
ffmpeg -nostdin -y -f lavfi -i "color=c=0x00FF00:s=256x256:r=15:d=4[bg];color=c=0xD04020:s=96x96:r=15:d=4[fg];[bg][fg]overlay=x='80+40*sin(2*PI*t/4)':y=80" \
    -c:v libx264 -pix_fmt yuv420p "$clip_dir/source.mp4" >/dev/null 2>&1 &&
    ffmpeg -nostdin -y -i "$clip_dir/source.mp4" \
        -vf chromakey=0x00FF00:0.22:0.10,despill=type=green:mix=0.5:expand=0.1,format=yuva444p,format=yuva420p \
        -an -c:v libvpx-vp9 -pix_fmt yuva420p -crf 28 -b:v 0 -deadline good -cpu-used 4 -auto-alt-ref 0 -f webm \
        "$clip" >/dev/null 2>&1 || die "ffmpeg could not make the keyed clip"
for tool in xwd xdotool; do command -v "$tool" >/dev/null || die "$tool is needed to see the clip play"; done
desktop_pids=()
# A window manager and a compositing manager on display $1, when they are installed.
start_desktop() {
    if command -v openbox >/dev/null 2>&1; then
        DISPLAY=$1 openbox >/dev/null 2>&1 &
        desktop_pids+=($!)
        sleep 0.5
    fi
    if command -v picom >/dev/null 2>&1; then
        DISPLAY=$1 picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
        desktop_pids+=($!)
        sleep 0.5
    fi
}
start_desktop "$DISPLAY"
# With TOGETHER=1 the bare window has a display and a desktop of its own.
second_display=""
if [ "${TOGETHER:-0}" = 1 ]; then
    start_xvfb
    second_display=$started_display
    start_desktop "$second_display"
fi
finish() {
    local pid
    for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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

# How many different pictures the process's shown windows had over `shots` readings
# spread across `seconds` (the most of any one window). The X server reads the windows;
# the measured processes do no work for it. The readings are a little closer together
# than an even spread, so they never fall on the same place of a clip whose length
# divides their spacing (the 4 s clip read every 6 s showed two pictures while playing);
# the window's last part is waited out after them.
pictures_seen() {
    local pid=$1 seconds=$2 shots=5 window listing gap
    listing=$(mktemp)
    gap=$(awk -v s="$seconds" -v n="$shots" 'BEGIN { g = s / n - 0.37; printf "%.2f", (g > 0.1 ? g : 0.1) }')
    for _ in $(seq 1 "$shots"); do
        sleep "$gap"
        for window in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            echo "$window $(xwd -silent -id "$window" 2>/dev/null | md5sum | cut -c1-16)" >>"$listing"
        done
    done
    sleep "$(awk -v s="$seconds" -v n="$shots" -v g="$gap" 'BEGIN { r = s - n * g; printf "%.2f", (r > 0 ? r : 0) }')"
    sort -u "$listing" | awk '{ n[$1]++ } END { m = 0; for (w in n) if (n[w] > m) m = n[w]; print m }'
    rm -f "$listing"
}

# Milliseconds each role ran between two tree_cpu_listing readings (threads of one role
# summed; a thread that ended meanwhile is not named and not counted here).
role_ms_between() {
    awk 'FILENAME == ARGV[1] { role[$1] = $2; next }
         FILENAME == ARGV[2] { before[$1] = $2; next }
         ($1 in role) { ms[role[$1]] += ($2 - ($1 in before ? before[$1] : 0)) / 1e6 }
         END { for (r in ms) printf "%s %.1f\n", r, ms[r] }' "$1" "$2" "$3"
}

# Where each side's time went, from THREADS=1's log ("<kind> <side> <role> <ms>" lines):
# the median per role over the rounds, program beside bare window, largest gap first.
print_thread_table() {
    awk '
        function median(list,    n, v, i, j, t) {
            n = split(list, v, " ")
            for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return n == 0 ? 0 : (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2)
        }
        { key = $1 SUBSEP $3; values[key, $2] = values[key, $2] " " $4; keys[key] = 1 }
        END {
            for (key in keys) {
                split(key, part, SUBSEP)
                p = median(values[key, "program"]); b = median(values[key, "bare"])
                if (p >= 0.5 || b >= 0.5) printf "%s %.1f %s %.1f %.1f\n", part[1], p - b, part[2], p, b
            }
        }' "$thread_log" | sort -k1,1 -k2,2gr | awk -v seconds="$duration_s" '
        $1 != kind { kind = $1; printf "  %s, per thread over %s s (median ms per round: program, bare window, difference)\n", kind, seconds }
        { printf "    %-36s %9.1f %9.1f %+9.1f\n", $3, $4, $5, $2 }'
}

# A side of a pair: a command started in its own session on display $1, and a folder for
# its readings. Prints "<pid> <folder>".
start_side() {
    local display=$1 listing
    shift
    listing=$(mktemp -d)
    DISPLAY=$display setsid "$@" >/dev/null 2>&1 </dev/null &
    echo "$! $listing"
}

# The first reading of a side (CPU time and wake-ups of its tree) and its clock.
read_side_before() {
    local pid=$1 listing=$2
    tree_cpu_listing "$pid" >"$listing/cpu_before"
    now_us >"$listing/t0"
    tree_switches "$pid" >"$listing/before"
}

# The last reading of a side; ends it and prints the share of one core, the wake-ups per
# second and the pictures seen ($3). With THREADS=1, adds each role's milliseconds to the
# thread log under "$THREAD_TAG" ("<kind> <side>").
finish_side() {
    local pid=$1 listing=$2 pictures=$3 t0 t1 woken ran
    tree_cpu_listing "$pid" >"$listing/cpu_after"
    t1=$(now_us)
    tree_switches "$pid" >"$listing/after"
    t0=$(<"$listing/t0")
    if [ "${THREADS:-0}" = 1 ]; then
        thread_roles "$pid" >"$listing/roles"
        role_ms_between "$listing/roles" "$listing/cpu_before" "$listing/cpu_after" |
            sed "s/^/${THREAD_TAG:-? ?} /" >>"$thread_log"
    fi
    kill_session "$pid"
    woken=$(switches_between "$listing/before" "$listing/after")
    ran=$(cpu_ns_between "$listing/cpu_before" "$listing/cpu_after" | awk '{ s += $2 } END { print s + 0 }')
    rm -rf -- "$listing"
    awk -v ns="$ran" -v w="$woken" -v us=$((t1 - t0)) -v p="$pictures" \
        'BEGIN { printf "%.3f %.1f %d\n", ns / 10 / us, w / (us / 1e6), p }'
}

# Starts a command in its own session, waits `warm` seconds, measures; prints the share
# of one core, the wake-ups per second and, with WATCH=1, the pictures seen meanwhile
# (else 0).
measure() {
    local warm=$1 pid listing pictures=0
    shift
    read -r pid listing <<<"$(start_side "$DISPLAY" "$@")"
    sleep "$warm"
    read_side_before "$pid" "$listing"
    if [ "${WATCH:-0}" = 1 ]; then pictures=$(pictures_seen "$pid" "$duration_s"); else sleep "$duration_s"; fi
    finish_side "$pid" "$listing" "$pictures"
}

# Both sides of a pair at once, each on its display, measured over the same seconds;
# prints the program's line, then the bare window's (as measure prints them). The sides
# trade displays from one pair to the next (`order`), so neither keeps the same one.
measure_together() {
    local warm=$1 kind=$2 order=$3 program_display=$DISPLAY bare_display=$second_display
    local program_pid program_dir bare_pid bare_dir seen program_pictures=0 bare_pictures=0
    shift 3
    if [ "$order" = bare-first ]; then program_display=$second_display bare_display=$DISPLAY; fi
    # shellcheck disable=SC2046  # the command is split into words on purpose
    read -r program_pid program_dir <<<"$(start_side "$program_display" $(pet_program "$kind"))"
    read -r bare_pid bare_dir <<<"$(start_side "$bare_display" "$bare_bin" "$@")"
    sleep "$warm"
    read_side_before "$program_pid" "$program_dir"
    read_side_before "$bare_pid" "$bare_dir"
    if [ "${WATCH:-0}" = 1 ]; then
        # Both windows are watched at once; each count comes back in a file.
        seen=$(mktemp -d)
        DISPLAY=$program_display pictures_seen "$program_pid" "$duration_s" >"$seen/program" &
        DISPLAY=$bare_display pictures_seen "$bare_pid" "$duration_s" >"$seen/bare" &
        wait
        program_pictures=$(<"$seen/program") bare_pictures=$(<"$seen/bare")
        rm -rf -- "$seen"
    else
        sleep "$duration_s"
    fi
    THREAD_TAG="$kind program" finish_side "$program_pid" "$program_dir" "$program_pictures"
    THREAD_TAG="$kind bare" finish_side "$bare_pid" "$bare_dir" "$bare_pictures"
}

# The program in a fresh profile: "shown" has a pet without media (the stand-in figure),
# "clip" a pet with the keyed clip in its cache folder, "hidden" no pet.
pet_program() {
    local kind=$1
    fresh_profile
    local data="$run_home/.local/share/com.pemblynook.zorvy"
    local common='"localeInitialized":true,"launchAtStartupMigrationVersion":1'
    mkdir -p "$data"
    case $kind in
    shown) echo "{\"activePetId\":\"p1\",\"pets\":[{\"id\":\"p1\"}],$common}" >"$data/settings.json" ;;
    clip)
        mkdir -p "$data/pets/p1/keyed-videos"
        cp "$clip" "$data/pets/p1/keyed-videos/01-idle.webm"
        echo "{\"activePetId\":\"p1\",\"pets\":[{\"id\":\"p1\",\"generatedVideoPaths\":[\"$data/pets/p1/keyed-videos/01-idle.webm\"]}],$common}" \
            >"$data/settings.json"
        ;;
    *) echo "{$common}" >"$data/settings.json" ;;
    esac
    echo env HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" "$nook_bin" --autostart
}

# The fewest different pictures a playing clip shows in five readings: a clip held on
# one frame, or one frame and a blank while it reloads, shows two at most.
min_pictures=3

# One pair: the program and the bare window measured back to back, in the given order,
# so both see the same load; prints "program_pct program_wakes bare_pct bare_wakes".
# A clip pair where either side was not seen playing says so and fails.
pair() {
    local kind=$1 order=$2 bare_args=() program bare watch=0 side
    case $kind in
    hidden) bare_args=(--hidden) ;;
    clip) bare_args=(--clip "$clip") watch=1 ;;
    esac
    if [ -n "$second_display" ]; then
        local both
        both=$(WATCH=$watch measure_together "$warm_s" "$kind" "$order" "${bare_args[@]}")
        program=$(sed -n 1p <<<"$both")
        bare=$(sed -n 2p <<<"$both")
    elif [ "$order" = program-first ]; then
        # shellcheck disable=SC2046  # the command is split into words on purpose
        program=$(THREAD_TAG="$kind program" WATCH=$watch measure "$warm_s" $(pet_program "$kind"))
        bare=$(THREAD_TAG="$kind bare" WATCH=$watch measure "$warm_s" "$bare_bin" "${bare_args[@]}")
    else
        bare=$(THREAD_TAG="$kind bare" WATCH=$watch measure "$warm_s" "$bare_bin" "${bare_args[@]}")
        # shellcheck disable=SC2046
        program=$(THREAD_TAG="$kind program" WATCH=$watch measure "$warm_s" $(pet_program "$kind"))
    fi
    if [ "$watch" = 1 ]; then
        for side in "program:$program" "bare window:$bare"; do
            read -r _ _ seen <<<"${side#*:}"
            if [ "$seen" -lt "$min_pictures" ]; then
                echo "pet_cpu.sh: the keyed clip did not play in the ${side%%:*} ($seen different pictures in 5 readings); its CPU figures would not count" >&2
                return 1
            fi
        done
    fi
    echo "${program% *} ${bare% *}"
}

# shellcheck disable=SC2120  # reads its values from standard input
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Other work on the machine moves CPU figures run to run: each round measures a pair in
# turn (the program first in odd rounds, the bare window first in even ones), and the
# figure reported is the median of the pairs' ratios.
rounds=${PET_ROUNDS:-${ROUNDS:-6}}
kinds=" ${KINDS:-shown hidden clip} "
thread_log=""
if [ "${THREADS:-0}" = 1 ]; then
    thread_log=$(mktemp -d)/threads
    scratch_dirs+=("$(dirname "$thread_log")")
    : >"$thread_log"
fi
shown_ratios=() hidden_ratios=() clip_ratios=() shown_rows=() hidden_rows=() clip_rows=() clip_failed=""
for round in $(seq 1 "$rounds"); do
    order="program-first"
    [ $((round % 2)) -eq 1 ] || order="bare-first"
    if [[ $kinds == *" shown "* ]]; then
        read -r sp sw bp bw <<<"$(pair shown "$order")"
        shown_rows+=("$sp $sw $bp $bw")
        shown_ratios+=("$(ratio "$sp" "$bp")")
    fi
    if [[ $kinds == *" hidden "* ]]; then
        read -r hp hw bhp bhw <<<"$(pair hidden "$order")"
        hidden_rows+=("$hp $hw $bhp $bhw")
        hidden_ratios+=("$(ratio "$hp" "$bhp")")
    fi
    # A clip pair that failed its check leaves the clip's figures empty; the others
    # still count (a failed substitution in a here-string would go unnoticed).
    [[ $kinds == *" clip "* ]] || continue
    if [ -z "$clip_failed" ] && clip_row=$(pair clip "$order"); then
        read -r cp cw bcp bcw <<<"$clip_row"
        clip_rows+=("$cp $cw $bcp $bcw")
        clip_ratios+=("$(ratio "$cp" "$bcp")")
    else
        clip_failed=1 clip_rows=() clip_ratios=()
    fi
done
median_of() { local index=$1; shift; printf '%s\n' "$@" | awk -v i="$index" '{ print $i }' | median; }
shown=$(median_of 1 "${shown_rows[@]}") shown_w=$(median_of 2 "${shown_rows[@]}")
bare=$(median_of 3 "${shown_rows[@]}") bare_w=$(median_of 4 "${shown_rows[@]}")
hidden=$(median_of 1 "${hidden_rows[@]}") hidden_w=$(median_of 2 "${hidden_rows[@]}")
bare_hidden=$(median_of 3 "${hidden_rows[@]}") bare_hidden_w=$(median_of 4 "${hidden_rows[@]}")
clip_pct=$(median_of 1 "${clip_rows[@]}") clip_w=$(median_of 2 "${clip_rows[@]}")
bare_clip=$(median_of 3 "${clip_rows[@]}") bare_clip_w=$(median_of 4 "${clip_rows[@]}")
clip_ratio=$(printf '%s\n' "${clip_ratios[@]}" | median)
shown_ratio=$(printf '%s\n' "${shown_ratios[@]}" | median)
hidden_ratio=$(printf '%s\n' "${hidden_ratios[@]}" | median)

echo "pet CPU over ${duration_s} s, ${rounds} paired rounds (share of one core, program and web processes; medians)"
printf '  pet shown, animating      : %6s %%  %7s wake-ups/s\n' "$shown" "$shown_w"
printf '  bare window, animating    : %6s %%  %7s wake-ups/s\n' "$bare" "$bare_w"
printf '    pet / bare per pair     : %s  (median %s, target <= 1.05; the pet itself <= 5 %%)\n' "${shown_ratios[*]}" "$shown_ratio"
printf '  pet hidden                : %6s %%  %7s wake-ups/s\n' "$hidden" "$hidden_w"
printf '  bare window, hidden       : %6s %%  %7s wake-ups/s\n' "$bare_hidden" "$bare_hidden_w"
printf '    hidden / bare per pair  : %s  (median %s, target <= 1.1)\n' "${hidden_ratios[*]}" "$hidden_ratio"
printf '  pet with keyed clip       : %6s %%  %7s wake-ups/s\n' "$clip_pct" "$clip_w"
printf '  bare window, same clip    : %6s %%  %7s wake-ups/s\n' "$bare_clip" "$bare_clip_w"
printf '    clip / bare per pair    : %s  (median %s, target <= 1.05)\n' "${clip_ratios[*]}" "$clip_ratio"
[ -z "$thread_log" ] || print_thread_table
echo "RESULT pet_cpu shown_pct=$shown bare_pct=$bare shown_ratio=$shown_ratio clip_pct=$clip_pct bare_clip_pct=$bare_clip clip_ratio=$clip_ratio hidden_pct=$hidden bare_hidden_pct=$bare_hidden hidden_ratio=$hidden_ratio shown_wakeups=$shown_w bare_wakeups=$bare_w hidden_wakeups=$hidden_w bare_hidden_wakeups=$bare_hidden_w seconds=$duration_s rounds=$rounds"
