#!/usr/bin/env bash
# Runs a test program against a real Secret Service: a keyring daemon on a private
# session bus, in a throw-away home, its login keyring created unlocked with an empty
# password. With "--bare" the bus has no Secret Service at all (and none it may start).
# Exits 0 with a note when no keyring daemon is installed.
set -euo pipefail

bare=0
if [[ "${1:-}" == "--bare" ]]; then
  bare=1
  shift
fi

for program in dbus-daemon gnome-keyring-daemon; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "skipped: $program is not installed"
    exit 0
  fi
done

home=$(mktemp -d)
bus_pid=""
cleanup() {
  if [[ -n "$bus_pid" ]]; then kill "$bus_pid" 2>/dev/null || true; fi
  # The keyring daemon leaves when its bus goes; its files go with the home.
  rm -rf "$home"
}
trap cleanup EXIT

export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A session bus whose only services are the ones started here: nothing is activated.
cat > "$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
address_file="$home/bus.address"
dbus-daemon --config-file="$home/bus.conf" --nofork --print-address=1 > "$address_file" &
bus_pid=$!
for _ in $(seq 100); do
  [[ -s "$address_file" ]] && break
  sleep 0.05
done
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$address_file")
export DBUS_SESSION_BUS_ADDRESS

if [[ $bare == 1 ]]; then
  export PEMBLY_SECRET_SERVICE_ABSENT=1
else
  # The password creates the login keyring unlocked and makes it the default.
  printf 'test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
         string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      break
    fi
    sleep 0.05
  done
  export PEMBLY_SECRET_SERVICE_RUNNING=1
fi
"$@"
