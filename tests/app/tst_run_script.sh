#!/usr/bin/env bash
# The run command stops every process it started (the two windows, the bus, the keyring, the
# server and anything started on their behalf): on Ctrl+C, on a SIGTERM to it, and when both
# windows end. Runs scripts/run.sh with the given build of morvex on the offscreen platform.
#
#   tst_run_script.sh MORVEX [case...]     cases: ctrl-c, sigterm, windows-closed (all by default)
set -uo pipefail

program="$(realpath "${1:?usage: tst_run_script.sh MORVEX [case...]}")"
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(ctrl-c sigterm windows-closed)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d /tmp/morvex-run-test-XXXXXX)"
export QT_QPA_PLATFORM=offscreen
failures=0
run_pid=""

say() { printf '[tst_run_script] %s\n' "$*" >&2; }
fail() { say "FAIL: $*"; failures=$((failures + 1)); }

# The pids of live processes whose environment carries the mark.
marked_pids() {
  local f pid entry
  for f in /proc/[0-9]*/environ; do
    pid="${f#/proc/}"
    pid="${pid%/environ}"
    while IFS= read -r -d '' entry; do
      if [ "$entry" = "MORVEX_RUN_MARK=$1" ]; then
        # A zombie has ended; only its parent has not collected it yet.
        [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" == Z* ]] || echo "$pid"
        break
      fi
    done 2>/dev/null <"$f" || true
  done
}

describe() { # pids...
  local pid
  for pid in "$@"; do ps -o pid=,ppid=,stat=,args= -p "$pid" 2>/dev/null; done
}

# True once both windows, the bus, the keyring and the server of the run are up.
run_is_up() { # mark
  local pid exe windows=0 bus=0 keyring=0 server=0
  for pid in $(marked_pids "$1"); do
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || continue
    case "$exe" in
      "$program") windows=$((windows + 1)) ;;
      */dbus-daemon) bus=1 ;;
      */gnome-keyring-daemon) keyring=1 ;;
      *) tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q prosody && server=1 ;;
    esac
  done
  [ "$windows" = 2 ] && [ "$bus" = 1 ] && [ "$keyring" = 1 ] && [ "$server" = 1 ]
}

window_pids() { # mark
  local pid
  for pid in $(marked_pids "$1"); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] && echo "$pid"
  done
}

finish_run() { # mark: stops whatever a failed case left behind
  local left
  left="$(marked_pids "$1")"
  # shellcheck disable=SC2086
  [ -n "$left" ] && kill -KILL $left 2>/dev/null
  [ -n "$run_pid" ] && kill -KILL "$run_pid" 2>/dev/null
  wait 2>/dev/null
  run_pid=""
}

one_case() { # name
  local name="$1" mark="morvex-run-test-$$-$1-$RANDOM$RANDOM" state="$work/$1" i
  say "case $name"
  # A process group of its own with Ctrl+C not ignored, as a terminal runs a foreground command
  # (a command started in the background here would ignore it): Ctrl+C signals the whole group.
  MORVEX_RUN_MARK="$mark" perl -e '$SIG{INT} = "DEFAULT"; setpgrp(0, 0); exec @ARGV or die' \
    bash "$root/scripts/run.sh" --program "$program" --state "$state" \
    >"$work/$name.log" 2>&1 </dev/null &
  run_pid=$!
  for i in $(seq 1 600); do
    run_is_up "$mark" && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! run_is_up "$mark"; then
    fail "$name: the run did not come up"
    cat "$work/$name.log" >&2
    finish_run "$mark"
    return
  fi
  if [ "$(ps -o pgid= -p "$run_pid" | tr -d ' ')" != "$run_pid" ]; then
    fail "$name: the run command is not the leader of its process group"
    finish_run "$mark"
    return
  fi
  # Long enough for the windows to show their first face and open the keyring.
  sleep 2

  case "$name" in
    ctrl-c) kill -INT -- "-$run_pid" ;;
    sigterm) kill -TERM "$run_pid" ;;
    # Both windows end (as when the user closes them); the rest must follow.
    windows-closed) kill -TERM $(window_pids "$mark") ;;
  esac

  for i in $(seq 1 400); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$run_pid" 2>/dev/null; then
    fail "$name: the run command did not end"
  fi
  wait "$run_pid" 2>/dev/null
  # Whatever detached from the run has a moment to end too.
  local left=""
  for i in $(seq 1 30); do
    left="$(marked_pids "$mark")"
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    fail "$name: processes left behind:"$'\n'"$(describe $left)"
  fi
  grep -q '\[run\] stopped' "$work/$name.log" || fail "$name: the run command did not report its stop"
  finish_run "$mark"
}

for c in "${cases[@]}"; do one_case "$c"; done
if [ "$failures" -gt 0 ]; then
  say "$failures failure(s); the runs' files are in $work"
  exit 1
fi
rm -rf "$work"
say "all cases passed"
