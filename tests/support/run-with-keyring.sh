#!/usr/bin/env bash
# Runs a test under its own D-Bus session with an unlocked gnome-keyring and a throw-away HOME,
# so that QtKeychain reaches a real Secret Service without touching the user's keyring.
set -euo pipefail
home="$(mktemp -d /tmp/morvex-keyring-XXXXXX)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
unset DBUS_SESSION_BUS_ADDRESS
# The unlocking daemon can return before it owns the Secret Service name; a test that asks
# earlier has the bus start a second daemon, which finds the first one's keyring half written
# and wants a prompt. So the test starts only once the name is owned.
exec dbus-run-session -- bash -c '
  printf %s "morvex-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  for _ in $(seq 1 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q "boolean true"; then
      break
    fi
    sleep 0.05
  done
  exec "$@"' bash "$@"
