#!/usr/bin/env bash
# The run command's server: a throw-away Prosody on loopback (tests/prosody/prosody-fixture.sh)
# set up for one build of morvex.
#
#   run-server.sh start DIR PROGRAM   a fresh server with its data in DIR:
#                                     - it answers the operator's administration commands in the
#                                       namespace PROGRAM was built with,
#                                     - the accounts alice and bob, with the passwords in
#                                       MORVEX_RUN_ALICE_PASSWORD and MORVEX_RUN_BOB_PASSWORD,
#                                     - alice is a server administrator,
#                                     - the operator's invite registration endpoint is served on
#                                       its HTTPS port.
#                                     Writes DIR/run.env, the variables the run's windows get.
#   run-server.sh stop DIR
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fixture="$root/tests/prosody/prosody-fixture.sh"
log() { printf '[run] %s\n' "$*" >&2; }

# The administration namespace compiled into a build: its CMake cache lies in one of the folders
# above the program. Empty when the program is not in a build folder.
build_admin_namespace() { # program
  local dir
  dir="$(dirname "$(realpath "$1")")"
  while [ "$dir" != / ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      sed -n 's/^MORVEX_ADMIN_NAMESPACE:STRING=//p' "$dir/CMakeCache.txt" | head -n 1
      return 0
    fi
    dir="$(dirname "$dir")"
  done
}

cmd="${1:?usage: run-server.sh start DIR PROGRAM | stop DIR}"
dir="${2:?the folder of the server is missing}"
case "$cmd" in
  start)
    program="${3:?the program is missing}"
    : "${MORVEX_RUN_ALICE_PASSWORD:?}" "${MORVEX_RUN_BOB_PASSWORD:?}"
    ns="$(build_admin_namespace "$program")"
    if [ -n "$ns" ]; then
      export MORVEX_ADMIN_NAMESPACE="$ns"
    else
      log "$program is not in a build folder: the default administration namespace"
    fi
    # Photos and videos as people take them: the tests' server keeps a small limit of its own.
    MORVEX_PROSODY_ADMINS=alice MORVEX_PROSODY_UPLOAD_LIMIT="${MORVEX_RUN_UPLOAD_LIMIT:-104857600}" \
      bash "$fixture" start "$dir"
    # shellcheck disable=SC1091
    source "$dir/fixture.env"
    bash "$fixture" adduser "$dir" alice "$MORVEX_RUN_ALICE_PASSWORD"
    bash "$fixture" adduser "$dir" bob "$MORVEX_RUN_BOB_PASSWORD"
    cat >"$dir/run.env" <<ENV
MORVEX_DEV_XMPP_ENDPOINT=wss://localhost:$HTTPS_PORT/xmpp-websocket
MORVEX_DEV_CA_FILE=$CA
MORVEX_DEV_INVITE_ENDPOINT=https://localhost:$HTTPS_PORT
ENV
    ;;
  stop)
    bash "$fixture" stop "$dir"
    ;;
  *)
    log "unknown command $cmd"
    exit 2
    ;;
esac
