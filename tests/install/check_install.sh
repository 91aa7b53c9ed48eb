#!/usr/bin/env bash
# Installs a built tree into fresh prefixes, as a user and as a package would, and checks the
# installed files with the desktops' own validators.
# Usage: check_install.sh <cmake> <build-dir> <project-version>
set -euo pipefail

cmake=$1
build_dir=$2
version=$3
id=com.pemblynook.zorvy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The width and height of a PNG file, from its IHDR chunk.
png_size() {
  local header
  header=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
  echo "$((16#${header:0:8}))x$((16#${header:8:8}))"
}

check_prefix() {
  local root=$1 prefix=$2
  local share=$root$prefix/share
  [ -x "$root$prefix/bin/pembly-nook" ] || fail "no program in $root$prefix/bin"
  # The program looks for its web extension here, relative to itself.
  [ -f "$root$prefix/lib/pembly-nook/web-extensions/libpembly-web-memory.so" ] ||
    fail "no web extension in $root$prefix/lib/pembly-nook/web-extensions"

  local entry=$share/applications/$id.desktop
  [ -f "$entry" ] || fail "no desktop entry at $entry"
  desktop-file-validate "$entry" || fail "$entry does not validate"
  grep -qx "Exec=$prefix/bin/pembly-nook" "$entry" || fail "$entry does not start the installed program: $(grep '^Exec=' "$entry")"
  grep -qx "Icon=$id" "$entry" || fail "$entry names another icon"
  # The entry promises only what a page reaches: no reminders, no screensaver yet.
  ! grep -Eqi 'reminder|screensaver' "$entry" || fail "$entry promises what no page reaches"

  local metainfo=$share/metainfo/$id.metainfo.xml
  [ -f "$metainfo" ] || fail "no metainfo at $metainfo"
  appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "$metainfo does not validate"; }
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "$metainfo launches another entry"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "$metainfo lists no release $version (add it with its date)"
  ! grep -Eqi 'reminder|screensaver' "$metainfo" || fail "$metainfo promises what no page reaches"

  [ -s "$share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
  for size in 16 32 48 64 128 256; do
    local png=$share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -s "$png" ] || fail "no ${size}x${size} icon at $png"
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png"), not ${size}x${size}"
  done
}

# A per-user install: the prefix is the user's own.
"$cmake" --install "$build_dir" --prefix "$work/home/.local" >/dev/null
check_prefix "" "$work/home/.local"

# A package's staged install: DESTDIR holds the files, the entry names the final place.
DESTDIR="$work/stage" "$cmake" --install "$build_dir" --prefix /usr >/dev/null
check_prefix "$work/stage" /usr

echo "installed files are in place and valid"
