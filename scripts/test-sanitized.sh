#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs the whole suite under them; with --thread, builds into
# build-tsan/ with ThreadSanitizer and runs the unit tests (GTK and WebKit are not
# built for it, so the end-to-end tests stay out). Other arguments go to ctest, e.g.
#   scripts/test-sanitized.sh -R SingleInstance
# JOBS sets the parallelism (default 4); the build takes CMAKE_BUILD_PARALLEL_LEVEL
# instead where it is set, as a sanitized compile needs far more memory and time.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-4}
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}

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

# A test build: the end-to-end tests that script the program's pages run too.
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEMBLY_SANITIZE="$sanitize" \
    -DPEMBLY_BUILD_BENCH=OFF -DPEMBLY_E2E_HOOKS=ON >/dev/null
# The tools that run during the build (the asset packer) are sanitized too; their
# leaks at exit are not what this run is about. The thread run builds only what it runs.
targets=()
[ "$mode" = thread ] && targets=(--target unit_tests)
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j "$build_jobs" "${targets[@]}"

supp="$repo/scripts/sanitizer"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

cd "$build"
if [ "$mode" = thread ]; then
    # The end-to-end programs are not built, so their placeholders (…_NOT_BUILT) stay out too,
    # and so do the checks that need the whole build: the install check installs the program
    # and the link check reads every layer's library.
    ctest -j "$jobs" --output-on-failure -LE e2e \
        -E '^(install_layout|link_layers)$|web_page_tests|_NOT_BUILT$' "$@"
else
    ctest -j "$jobs" --output-on-failure "$@"
fi
