#!/usr/bin/env bash
# Configures and builds into build/ (Release with warnings as errors under CI).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_type=${BUILD_TYPE:-RelWithDebInfo}
werror=OFF
if [ "${CI:-}" = "true" ] || [ "${PEMBLY_WERROR:-}" = "ON" ]; then werror=ON; fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DPEMBLY_WERROR="$werror" >/dev/null
cmake --build "$root/build"
