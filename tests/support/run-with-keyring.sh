#!/usr/bin/env bash
# Runs a test under its own D-Bus session with an unlocked gnome-keyring and a throw-away HOME,
# so that QtKeychain reaches a real Secret Service without touching the user's keyring.
set -euo pipefail
home="$(mktemp -d /tmp/morvex-keyring-XXXXXX)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- bash -c '
  printf %s "morvex-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' bash "$@"
