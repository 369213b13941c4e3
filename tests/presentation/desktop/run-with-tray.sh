#!/usr/bin/env bash
# Runs a test on a virtual X display with a tray host (wmdocker, an XEmbed system tray) and no
# session bus, so that the toolkit's own XEmbed tray icon is used. The tray host's window id is
# handed to the test in MORVEX_TRAY_WINDOW, its process id in MORVEX_TRAY_PID.
set -euo pipefail
if ! command -v xvfb-run >/dev/null || ! command -v wmdocker >/dev/null \
    || ! command -v xwininfo >/dev/null; then
  echo "run-with-tray: xvfb-run, wmdocker and xwininfo are needed (scripts/install-deps.sh)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  set -euo pipefail
  unset DBUS_SESSION_BUS_ADDRESS
  wmdocker -border 2 &
  host=$!
  trap "kill $host 2>/dev/null || true" EXIT
  win=""
  for _ in $(seq 100); do
    win=$(xwininfo -root -children 2>/dev/null | awk "/\"Docker\": \\(\\)/ {print \$1; exit}")
    [ -n "$win" ] && break
    sleep 0.05
  done
  if [ -z "$win" ]; then
    echo "run-with-tray: the tray host did not come up" >&2
    exit 1
  fi
  export MORVEX_TRAY_WINDOW="$win" MORVEX_TRAY_PID="$host" QT_QPA_PLATFORM=xcb
  "$@"
' run-with-tray "$@"
