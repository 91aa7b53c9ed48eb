#!/usr/bin/env bash
# Debian 12's own Node (18), unpacked into a folder of the build, so the page tests also
# run on the oldest Node a user of Debian 12 has, without replacing the machine's Node.
#
#   debian_node.sh fetch FOLDER            downloads its packages and unpacks them into FOLDER
#   debian_node.sh page-tests FOLDER WEB   runs WEB's page tests under it, as `npm test` would
#
# `fetch` needs the network (the test command runs it before the tests); `page-tests`
# fetches only when FOLDER holds nothing yet. Debian's Node finds part of its built-in
# modules (acorn, undici, ...) under /usr/share/nodejs: the tests run in a mount namespace
# of their own in which FOLDER's copy is laid over /usr/share, so the machine's folders are
# left as they are.
set -euo pipefail

# Node, its library and the packages its built-in modules are read from. The libraries
# these link against come from scripts/install-deps.sh.
packages=(nodejs libnode108 node-acorn node-cjs-module-lexer node-undici node-busboy)

usage() {
  echo "usage: $0 fetch FOLDER | page-tests FOLDER WEB" >&2
  exit 2
}

# Debian's Node has the version of libnode108, which only Debian ships: naming it keeps apt
# from choosing another source's newer nodejs the machine may have installed.
debian_node_version() {
  apt-cache policy libnode108 2>/dev/null | awk '/Candidate:/ && $2 != "(none)" { print $2 }'
}

fetch() {
  local folder=$1
  [ -x "$folder/root/usr/bin/node" ] && return 0
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  local version
  version=$(debian_node_version)
  if [ -z "$version" ]; then
    # A fresh machine may have no package lists yet.
    "${sudo_cmd[@]}" apt-get update -qq
    version=$(debian_node_version)
  fi
  if [ -z "$version" ]; then
    echo "debian_node.sh: apt knows no libnode108 (is this Debian 12?)" >&2
    return 1
  fi
  local staging="$folder.partial"
  rm -rf "$staging"
  mkdir -p "$staging/debs"
  local wanted=()
  for package in "${packages[@]}"; do
    case $package in
      nodejs | libnode108) wanted+=("$package=$version") ;;
      *) wanted+=("$package") ;;
    esac
  done
  # A failed download shows in the count below; apt's note on downloading as root is left out.
  (
    cd "$staging/debs" || exit 1
    apt-get download -qq "${wanted[@]}" 2>&1 | grep -v "unsandboxed as root" >&2
  ) || true
  local debs=("$staging"/debs/*.deb)
  if [ ${#debs[@]} -ne ${#packages[@]} ]; then
    echo "debian_node.sh: downloaded ${#debs[@]} of ${#packages[@]} packages (${packages[*]})" >&2
    return 1
  fi
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$staging/root"; done
  # Whole or not at all: a fetch that stopped half way is not taken for a Node.
  rm -rf "$folder"
  mv "$staging" "$folder"
}

# Runs the page tests' "pretest" and "test" scripts from package.json the way npm runs
# them (sh -c in the package's folder, its node_modules/.bin first on PATH), with Debian's
# node next. npm itself is left out: the machine's may not run on Node 18, and Debian's
# brings some four hundred packages.
page_tests() {
  local folder web
  folder=$(cd "$1" && pwd)
  web=$(cd "$2" && pwd)
  local node_bin="$folder/root/usr/bin" libs="$folder/root/usr/lib/x86_64-linux-gnu"
  local in_namespace=(unshare -m)
  if [ "$(id -u)" -ne 0 ]; then in_namespace=(unshare -r -m); fi
  # shellcheck disable=SC2016 # expanded by the inner shell
  "${in_namespace[@]}" env FOLDER="$folder" WEB="$web" NODE_BIN="$node_bin" LIBS="$libs" bash -c '
    set -euo pipefail
    mount --make-rprivate /
    mount -t overlay debian-node -o lowerdir="$FOLDER/root/usr/share:/usr/share" /usr/share
    export PATH="$WEB/node_modules/.bin:$NODE_BIN:$PATH"
    export LD_LIBRARY_PATH="$LIBS${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    cd "$WEB"
    version=$(node --version)
    case $version in
      v18.*) echo "Running the page tests under Debian'"'"'s Node $version" ;;
      *) echo "expected Debian'"'"'s Node 18, found $version at $(command -v node)" >&2; exit 1 ;;
    esac
    script() { node -e "process.stdout.write(JSON.parse(require(\"fs\").readFileSync(\"package.json\", \"utf8\")).scripts[process.argv[1]] ?? \"\")" "$1"; }
    pretest=$(script pretest)
    tests=$(script test)
    [ -n "$tests" ] || { echo "package.json has no test script" >&2; exit 1; }
    if [ -n "$pretest" ]; then sh -c "$pretest"; fi
    sh -c "$tests"
  '
}

[ $# -ge 2 ] || usage
case $1 in
  fetch) fetch "$2" ;;
  page-tests)
    [ $# -eq 3 ] || usage
    fetch "$2"
    page_tests "$2" "$3"
    ;;
  *) usage ;;
esac
