#!/usr/bin/env bash
# Checks the C++ code: its layout with clang-format (.clang-format) and a small set of
# clang-tidy checks (.clang-tidy). Not part of the tests; run it before you push.
#
#   scripts/lint.sh                 layout of the lines changed since main, then clang-tidy on src/
#   scripts/lint.sh --base REF      layout of the lines changed since REF instead
#   scripts/lint.sh --all-format    layout of every file (a few hand-laid tables differ on purpose)
#   scripts/lint.sh --format-only   skip clang-tidy (it takes a few minutes)
#   scripts/lint.sh --tidy-only     skip the layout check
#   scripts/lint.sh --fix           apply the layout changes to the changed lines instead of listing them
#
# clang-tidy needs version 16 or newer (Debian 12: apt-get install clang-tidy-16) and the
# build's compile_commands.json (it configures build/ when that is missing).
# LINT_JOBS sets how many files clang-tidy reads at once (default: one per processor).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

base=main
all_format=0
run_format=1
run_tidy=1
fix=0
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base=$2; shift 2 ;;
    --all-format) all_format=1; shift ;;
    --format-only) run_tidy=0; shift ;;
    --tidy-only) run_format=0; shift ;;
    --fix) fix=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "lint: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

status=0

if [ "$run_format" -eq 1 ]; then
  command -v clang-format >/dev/null || { echo "lint: clang-format is missing (apt-get install clang-format)" >&2; exit 2; }
  if [ "$all_format" -eq 1 ]; then
    mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
    if [ "$fix" -eq 1 ]; then
      clang-format -i "${files[@]}"
    elif ! clang-format --dry-run -Werror "${files[@]}"; then
      status=1
    fi
  else
    git rev-parse --verify -q "$base" >/dev/null || { echo "lint: no such commit: $base (use --base)" >&2; exit 2; }
    # Only the lines changed since the base: the rest keeps its layout until someone edits it.
    since=$(git merge-base "$base" HEAD)
    if [ "$fix" -eq 1 ]; then
      git clang-format --force --extensions cpp,hpp "$since" || true
    else
      changes=$(git clang-format --diff --extensions cpp,hpp "$since" || true)
      if [ -n "$changes" ] && ! grep -qE "^(no modified files to format|clang-format did not modify any files)$" <<<"$changes"; then
        echo "$changes"
        echo "lint: the layout above differs from .clang-format (scripts/lint.sh --fix applies it)" >&2
        status=1
      else
        echo "lint: layout of the changed lines is fine"
      fi
    fi
  fi
fi

if [ "$run_tidy" -eq 1 ]; then
  tidy=""
  for candidate in clang-tidy clang-tidy-19 clang-tidy-18 clang-tidy-17 clang-tidy-16; do
    command -v "$candidate" >/dev/null || continue
    major=$("$candidate" --version | sed -n 's/.*LLVM version \([0-9]*\).*/\1/p')
    if [ "${major:-0}" -ge 16 ]; then tidy=$candidate; break; fi
  done
  [ -n "$tidy" ] || { echo "lint: clang-tidy 16 or newer is missing (Debian 12: apt-get install clang-tidy-16)" >&2; exit 2; }
  runner=$(command -v "run-${tidy}" || command -v "run-${tidy}.py" || true)
  [ -n "$runner" ] || { echo "lint: run-${tidy} is missing (it comes with the clang-tidy package)" >&2; exit 2; }
  if [ ! -f build/compile_commands.json ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  # The pages' packed assets are generated sources; clang-tidy reads only src/.
  if ! "$runner" -clang-tidy-binary "$(command -v "$tidy")" -p build -j "${LINT_JOBS:-$(nproc)}" -quiet "$root/src/" \
      > build/clang-tidy.log 2>&1; then
    grep -E "(warning|error):" build/clang-tidy.log | sort -u || true
    echo "lint: clang-tidy found the problems above (full output in build/clang-tidy.log)" >&2
    status=1
  else
    echo "lint: clang-tidy found nothing in src/"
  fi
fi

exit $status
