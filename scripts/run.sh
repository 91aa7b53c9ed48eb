#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the user's display.
# Without a display it starts a virtual one (Xvfb) and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # -displayfd picks a free display number and tells us which.
  exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
  read -r display_number <&3
  export DISPLAY=":$display_number"
  echo "No display found: running on a virtual display (Xvfb $DISPLAY); nothing will appear on screen." >&2
fi
exec "$root/build/pembly-nook" "$@"
