#!/usr/bin/env bash
# Runs Morvex on this machine.
#
#   bash scripts/run.sh              two windows, "alice" and "bob", signed in to a throw-away
#                                    Prosody on loopback (a build with development connection
#                                    settings and the domain "localhost"); alice is a server
#                                    administrator, and invite links register accounts there
#   bash scripts/run.sh --no-server  one Morvex with the built-in deployment settings
#
# Installs what is missing first. Ctrl+C, a SIGTERM or closing both windows stops everything it
# started.
#
# For the run command's own test: --program PATH runs that build of morvex instead of installing
# and building one, --state DIR keeps the run's throw-away files in DIR.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
log() { printf '[run] %s\n' "$*" >&2; }

no_server=0
program=""
state="$root/build-run/session"
state_given=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-server) no_server=1 ;;
    --program) program="$(realpath "${2:?--program needs a path}")"; shift ;;
    --state) state="$(realpath -m "${2:?--state needs a folder}")"; state_given=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) log "unknown argument: $1"; exit 2 ;;
  esac
  shift
done

configure() { # dir, extra cmake args...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DMORVEX_BUILD_TESTS=OFF -DMORVEX_BUILD_BENCH=OFF "$@" >/dev/null
}

if [ -z "$program" ]; then
  bash scripts/install-deps.sh
  if [ "$no_server" = 1 ]; then
    log "building (built-in deployment settings) in build-app"
    configure build-app
    cmake --build build-app -j "$jobs" --target morvex morvex_pgp
    exec "$root/build-app/src/morvex"
  fi
  log "building (development connection settings, domain localhost) in build-run"
  configure build-run -DMORVEX_DEV_SETTINGS=ON -DMORVEX_DEFAULT_DOMAIN=localhost \
            -DMORVEX_OPERATOR_DOMAIN=localhost
  cmake --build build-run -j "$jobs" --target morvex morvex_pgp
  program="$root/build-run/src/morvex"
elif [ "$no_server" = 1 ]; then
  exec "$program"
fi

# Everything of this run lives here and is thrown away at the next one: the server's data, the
# two profiles' data, a bus and a keyring of their own.
if [ "$state_given" = 1 ] && [ -e "$state" ] && [ ! -e "$state/.morvex-run-state" ] && [ -n "$(ls -A "$state" 2>/dev/null)" ]; then
  log "$state holds files of something else; not removing it"
  exit 2
fi
rm -rf "$state"
mkdir -p "$state/data" "$state/cache" "$state/config" "$state/keyring"
touch "$state/.morvex-run-state"
chmod 700 "$state" "$state/keyring"

# Every process of this run carries this mark in its environment, also those started on its
# behalf (the server, which detaches, and services the bus starts), so that the stop finds each
# one without guessing by name.
if [ -z "${MORVEX_RUN_MARK:-}" ]; then
  MORVEX_RUN_MARK="morvex-run-$$-$(od -An -N8 -tx8 /dev/urandom | tr -d ' \n')"
fi
export MORVEX_RUN_MARK

marked=()
find_marked() { # fills marked with the pids of live processes that carry the mark
  marked=()
  local f pid entry
  for f in /proc/[0-9]*/environ; do
    pid="${f#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$$" ] || [ "$pid" = "$PPID" ] && continue
    while IFS= read -r -d '' entry; do
      if [ "$entry" = "MORVEX_RUN_MARK=$MORVEX_RUN_MARK" ]; then
        marked+=("$pid")
        break
      fi
    done 2>/dev/null <"$f" || true
  done
}

windows=()
services=()
stopping=0
cleanup() {
  trap - INT TERM HUP EXIT
  [ "$stopping" = 1 ] && return
  stopping=1
  local pid i
  # The windows first, while the bus and the server they talk to are still there.
  for pid in "${windows[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for i in $(seq 1 100); do
    local alive=0
    for pid in "${windows[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${services[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  bash "$root/scripts/run-server.sh" stop "$state/prosody" >/dev/null 2>&1 || true
  # Whatever is left of this run (a window that did not end, a service the bus started).
  find_marked
  if [ ${#marked[@]} -gt 0 ]; then
    kill -TERM "${marked[@]}" 2>/dev/null || true
    for i in $(seq 1 30); do
      find_marked
      [ ${#marked[@]} -eq 0 ] && break
      sleep 0.1
    done
    [ ${#marked[@]} -gt 0 ] && kill -KILL "${marked[@]}" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  log "stopped"
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP
trap cleanup EXIT

log "starting a throw-away Prosody on loopback"
password() { openssl rand -base64 12 | tr -d '/+=' | cut -c1-12; }
MORVEX_RUN_ALICE_PASSWORD="$(password)"
MORVEX_RUN_BOB_PASSWORD="$(password)"
export MORVEX_RUN_ALICE_PASSWORD MORVEX_RUN_BOB_PASSWORD
bash "$root/scripts/run-server.sh" start "$state/prosody" "$program"
alice_pw="$MORVEX_RUN_ALICE_PASSWORD"
bob_pw="$MORVEX_RUN_BOB_PASSWORD"
unset MORVEX_RUN_ALICE_PASSWORD MORVEX_RUN_BOB_PASSWORD
# shellcheck disable=SC1091
source "$state/prosody/fixture.env"

cat <<INFO

  Local server: wss://localhost:$HTTPS_PORT/xmpp-websocket
    alice@localhost   password: $alice_pw   (server administrator: Administration in Options)
    bob@localhost     password: $bob_pw

  Two windows sign in as alice and bob. An invite link made on alice's Administration page
  registers a new account from a login screen ("Have an invite link?"). Press Ctrl+C here to
  stop everything.

INFO

export XDG_DATA_HOME="$state/data" XDG_CACHE_HOME="$state/cache" XDG_CONFIG_HOME="$state/config"
# Where the windows connect, the server's authority and its invite registration endpoint.
set -a
# shellcheck disable=SC1091
source "$state/prosody/run.env"
set +a

# The two windows share a session bus of their own with a fresh keyring, so that nothing of
# these throw-away accounts reaches the user's keyring.
rm -f "$state/bus.address"
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$state/bus.address" \
  2>>"$state/bus.log" &
services+=($!)
for _ in $(seq 1 100); do [ -s "$state/bus.address" ] && break; sleep 0.05; done
[ -s "$state/bus.address" ] || { log "the session bus did not start"; exit 1; }
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$state/bus.address")"
export DBUS_SESSION_BUS_ADDRESS
unset DBUS_SESSION_BUS_PID

printf %s "morvex-run" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  --control-directory="$state/keyring" >/dev/null 2>>"$state/keyring.log" &
services+=($!)
keyring_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q "boolean true"
}
for _ in $(seq 1 100); do keyring_up && break; sleep 0.05; done
keyring_up || log "the keyring did not start; the windows ask for the passwords"

# The passwords go through the environment, which other users cannot read.
MORVEX_DEV_LOGIN_JID=alice@localhost MORVEX_DEV_LOGIN_PASSWORD="$alice_pw" \
  "$program" --instance=alice -geometry 960x760+0+0 &
windows+=($!)
MORVEX_DEV_LOGIN_JID=bob@localhost MORVEX_DEV_LOGIN_PASSWORD="$bob_pw" \
  "$program" --instance=bob -geometry 960x760+960+0 &
windows+=($!)
unset alice_pw bob_pw
log "running (windows ${windows[*]})"

# Until both windows have closed; a signal ends the wait and runs its trap.
for pid in "${windows[@]}"; do wait "$pid" 2>/dev/null || true; done
