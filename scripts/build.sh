#!/usr/bin/env bash
# Configures and builds into build/ (Release with warnings as errors under CI).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_type=${BUILD_TYPE:-RelWithDebInfo}
werror=OFF
if [ "${CI:-}" = "true" ] || [ "${PEMBLY_WERROR:-}" = "ON" ]; then werror=ON; fi
# The test command turns on the end-to-end script hooks; every other build leaves them out.
hooks=${PEMBLY_E2E_HOOKS:-OFF}
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DPEMBLY_WERROR="$werror" \
  -DPEMBLY_E2E_HOOKS="$hooks" >/dev/null
cmake --build "$root/build"
