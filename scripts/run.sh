#!/usr/bin/env bash
# Runs Morvex on this machine.
#
#   bash scripts/run.sh              two windows, "alice" and "bob", signed in to a throw-away
#                                    Prosody on loopback (a build with development connection
#                                    settings and the domain "localhost")
#   bash scripts/run.sh --no-server  one Morvex with the built-in deployment settings
#
# Installs what is missing first. Ctrl+C (or closing both windows) stops everything it started.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
log() { printf '[run] %s\n' "$*" >&2; }

no_server=0
for arg in "$@"; do
  case "$arg" in
    --no-server) no_server=1 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) log "unknown argument: $arg"; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

configure() { # dir, extra cmake args...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DMORVEX_BUILD_TESTS=OFF -DMORVEX_BUILD_BENCH=OFF "$@" >/dev/null
}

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

# Everything of this run lives here and is thrown away at the next one: the server's data, the
# two profiles' data and a keyring of their own.
state="$root/build-run/session"
fixture="$root/tests/prosody/prosody-fixture.sh"
rm -rf "$state"
mkdir -p "$state/data" "$state/cache" "$state/config"

pids=()
cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  bash "$fixture" stop "$state/prosody" >/dev/null 2>&1 || true
  log "stopped"
}
trap cleanup INT TERM EXIT

log "starting a throw-away Prosody on loopback"
bash "$fixture" start "$state/prosody"
# shellcheck disable=SC1091
source "$state/prosody/fixture.env"
# Small stanzas go out at once instead of waiting for more to fill a segment.
sed -i '0,/^VirtualHost/s//network_settings = { nagle = false }\n\n&/' "$CONFIG"
bash "$fixture" restart "$state/prosody"

password() { openssl rand -base64 12 | tr -d '/+=' | cut -c1-12; }
alice_pw="$(password)"
bob_pw="$(password)"
bash "$fixture" adduser "$state/prosody" alice "$alice_pw"
bash "$fixture" adduser "$state/prosody" bob "$bob_pw"

cat <<INFO

  Local server: wss://localhost:$HTTPS_PORT/xmpp-websocket
    alice@localhost   password: $alice_pw
    bob@localhost     password: $bob_pw

  Two windows sign in as alice and bob. Press Ctrl+C here to stop everything.

INFO

export XDG_DATA_HOME="$state/data" XDG_CACHE_HOME="$state/cache" XDG_CONFIG_HOME="$state/config"
export MORVEX_DEV_XMPP_ENDPOINT="wss://localhost:$HTTPS_PORT/xmpp-websocket"
export MORVEX_DEV_CA_FILE="$CA"
morvex="$root/build-run/src/morvex"

# The two windows share a session bus of their own with a fresh keyring, so that nothing of
# these throw-away accounts reaches the user's keyring.
# The passwords go through the environment, which other users cannot read.
export MORVEX_RUN_ALICE_PW="$alice_pw" MORVEX_RUN_BOB_PW="$bob_pw"
dbus-run-session -- bash -c '
  printf %s "morvex-run" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  MORVEX_DEV_LOGIN_JID=alice@localhost MORVEX_DEV_LOGIN_PASSWORD="$MORVEX_RUN_ALICE_PW" \
    "$1" --instance=alice -geometry 960x760+0+0 &
  a=$!
  MORVEX_DEV_LOGIN_JID=bob@localhost MORVEX_DEV_LOGIN_PASSWORD="$MORVEX_RUN_BOB_PW" \
    "$1" --instance=bob -geometry 960x760+960+0 &
  b=$!
  unset MORVEX_RUN_ALICE_PW MORVEX_RUN_BOB_PW
  trap "kill -TERM $a $b 2>/dev/null; wait" INT TERM
  wait
' bash "$morvex" &
pids+=($!)
wait "${pids[@]}" || true
