#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs the whole suite under them; with --thread, builds into
# build-tsan/ with ThreadSanitizer and runs the unit tests (GTK and WebKit are not
# built for it, so the end-to-end tests stay out). Other arguments go to ctest, e.g.
#   scripts/test-sanitized.sh -R SingleInstance
# JOBS sets the parallelism (default 4).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-4}

mode=address
if [ "${1:-}" = "--thread" ]; then
    mode=thread
    shift
fi
if [ "$mode" = thread ]; then
    build="$repo/build-tsan"
    sanitize=thread
else
    build="$repo/build-asan"
    sanitize=address,undefined
fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEMBLY_SANITIZE="$sanitize" \
    -DPEMBLY_BUILD_BENCH=OFF >/dev/null
# The tools that run during the build (the asset packer) are sanitized too; their
# leaks at exit are not what this run is about.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j "$jobs"

supp="$repo/scripts/sanitizer"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

cd "$build"
if [ "$mode" = thread ]; then
    ctest -j "$jobs" --output-on-failure -LE e2e -E web_page_tests "$@"
else
    ctest -j "$jobs" --output-on-failure "$@"
fi
