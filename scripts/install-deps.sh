#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program needs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++ libgtest-dev googletest libbenchmark-dev
  nlohmann-json3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libbrotli-dev libx11-dev libxext-dev libxi-dev libxss-dev
  libsoup-3.0-dev libgnutls28-dev libsodium-dev openssl python3
  # The benchmarks compare the device search with grep and ripgrep.
  ripgrep
  dbus-daemon python3-gi
  # The keyring keeps the sign-in's renewal token; the tests run a real Secret Service.
  libsecret-1-dev gnome-keyring
  xvfb xauth x11-utils x11-apps imagemagick
  librsvg2-bin desktop-file-utils appstream
  dbus-x11 libglib2.0-bin xfce4-panel xfconf xdotool x11-xserver-utils picom
  # A window manager for the end-to-end tests: it frames, places and keeps windows on screen.
  openbox
  # A busy machine for the end-to-end tests of what must not depend on the load (a drag).
  stress-ng
  # A real X server whose dummy outputs GDK reports as monitors: the two-monitor tests.
  xserver-xorg-core xserver-xorg-video-dummy
  # ffmpeg keys the pet videos; libpng reads companion portraits; GStreamer plays the keyed
  # WebM in the pet window (the alpha plane of VP9 needs the "bad" set's codecalpha plugin).
  ffmpeg libpng-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # The pet and the overlays draw accelerated under a compositor; without a GPU (the tests'
  # Xvfb) Mesa's software renderer draws for them.
  libgl1-mesa-dri libegl-mesa0
  # The pages speak Japanese and Korean too; without these fonts their texts draw as boxes.
  fonts-noto-cjk
  # The libraries of Debian's own Node, which the page tests also run under (its packages
  # are unpacked beside the build: tests/support/debian_node.sh).
  libuv1 libc-ares2 libicu72 libnghttp2-14
  # The end-to-end tests read the windows as a screen reader does, over the accessibility bus.
  at-spi2-core python3-pyatspi
)

# The web pages build and test with Node (18 or newer); a machine without it takes Debian's.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
