#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Debian 12's own Node, which the page tests also run under, fetched now so that the tests
# themselves need no network.
"$root/tests/support/debian_node.sh" fetch "$root/build/debian-node"
# A test build: the end-to-end tests may run scripts in the program's pages.
PEMBLY_E2E_HOOKS=ON "$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)"
