#!/usr/bin/env bash
# Throw-away Prosody for the tests: loopback only, free ports, data in the given folder.
#
#   prosody-fixture.sh start   DATA      fresh data folder, certificates, users; writes DATA/fixture.env
#   prosody-fixture.sh stop    DATA
#   prosody-fixture.sh restart DATA      same ports and data
#   prosody-fixture.sh adduser DATA USER PASSWORD
#   prosody-fixture.sh deluser DATA USER
#
# Users made by start: test1/test1pass, test2/test2pass, test3/test3pass, admin/adminpass.
# Modules in tests/prosody/modules (mod_*.lua) are loaded too. Everything but errors is quiet.
# MORVEX_PROSODY_NAGLE=true starts it without TCP_NODELAY (as many servers run).
# MORVEX_ADMIN_NAMESPACE is the operator's administration namespace the test module answers
# (the build's setting; http://morvex.example/protocol/admin when unset).
# MORVEX_PROSODY_ADMINS names further server administrators of localhost besides admin (user
# names, separated by blanks).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
log() { printf '[prosody-fixture] %s\n' "$*" >&2; }
alive() { kill -0 "$1" 2>/dev/null && [[ "$(ps -o stat= -p "$1" 2>/dev/null)" != Z* ]]; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# True when pid $1 listens on 127.0.0.1:$2 itself (not some other server that took the port).
owns_port() { ss -ltnpH "sport = :$2" 2>/dev/null | grep -q "pid=$1,"; }

cmd="${1:?usage: prosody-fixture.sh start|stop|restart|adduser|deluser DATA ...}"
data="${2:?data folder missing}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"
cfg="$data/prosody.cfg.lua"

ctl() { prosodyctl --config "$cfg" "$@" </dev/null; }

stop_server() {
  local pidfile="$data/prosody.pid" pid
  [[ -s "$pidfile" ]] || return 0
  pid="$(cat "$pidfile")"
  if alive "$pid"; then
    # The server may end on its own between the check and the signal; on a busy machine its
    # shutdown can also take longer than usual.
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do alive "$pid" || break; sleep 0.05; done
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$pidfile"
}

write_config() {
  local modules="" admin_ns="${MORVEX_ADMIN_NAMESPACE:-http://morvex.example/protocol/admin}"
  local admins='"admin@localhost"' user
  # Goes into a quoted Lua string and a sed replacement.
  [[ "$admin_ns" =~ ^[A-Za-z0-9:/._~-]+$ ]] || { log "bad MORVEX_ADMIN_NAMESPACE"; exit 1; }
  for user in ${MORVEX_PROSODY_ADMINS:-}; do
    [[ "$user" =~ ^[a-z0-9._-]+$ ]] || { log "bad user name in MORVEX_PROSODY_ADMINS"; exit 1; }
    admins+="; \"$user@localhost\""
  done
  for m in "$here"/modules/mod_*.lua; do
    [[ -e "$m" ]] || continue
    m="$(basename "$m" .lua)"
    modules+="\"${m#mod_}\"; "
  done
  sed -e "s|@DATA@|$data|g" -e "s|@PLUGINS@|$here/modules|g" \
      -e "s|@HTTP_PORT@|$HTTP_PORT|g" -e "s|@HTTPS_PORT@|$HTTPS_PORT|g" -e "s|@C2S_PORT@|$C2S_PORT|g" \
      -e "s|@EXTRA_MODULES@|$modules|g" -e "s|@LOGLEVEL@|${MORVEX_PROSODY_LOGLEVEL:-info}|g" \
      -e "s|@UPLOAD_LIMIT@|${MORVEX_PROSODY_UPLOAD_LIMIT:-1048576}|g" \
      -e "s|@NAGLE@|${MORVEX_PROSODY_NAGLE:-false}|g" \
      -e "s|@ADMIN_NS@|$admin_ns|g" -e "s|@ADMINS@|$admins|g" \
      "$here/prosody.cfg.lua.in" > "$cfg"
}

make_certs() {
  mkdir -p "$data/certs"
  (
    cd "$data/certs"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
      -subj "/CN=Morvex Test CA" -keyout ca.key -out ca.crt \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
      -keyout localhost.key -out localhost.csr 2>/dev/null
    printf '%s\n' "subjectAltName=DNS:localhost,DNS:upload.localhost,IP:127.0.0.1" \
      "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" > ext.cnf
    openssl x509 -req -in localhost.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 \
      -extfile ext.cnf -out localhost.crt 2>/dev/null
    rm -f localhost.csr ext.cnf ca.srl
    chmod 600 ca.key localhost.key
  )
}

launch() {
  prosody -F --config "$cfg" </dev/null >"$data/console.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 200); do
    alive "$pid" || return 1
    if owns_port "$pid" "$HTTP_PORT" && owns_port "$pid" "$HTTPS_PORT" && owns_port "$pid" "$C2S_PORT"; then
      echo "$pid"
      return 0
    fi
    if grep -q "Failed to open server port" "$data/prosody.log" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.05
  done
  kill -TERM "$pid" 2>/dev/null || true
  return 1
}

pick_ports() {
  local ports=() p
  while [[ ${#ports[@]} -lt 3 ]]; do
    p=$(( 20000 + RANDOM % 40000 ))
    port_open "$p" && continue
    [[ " ${ports[*]} " == *" $p "* ]] && continue
    ports+=("$p")
  done
  HTTP_PORT=${ports[0]}; HTTPS_PORT=${ports[1]}; C2S_PORT=${ports[2]}
}

write_env() {
  cat > "$data/fixture.env" <<ENV
DATA=$data
DOMAIN=localhost
HTTP_PORT=$HTTP_PORT
HTTPS_PORT=$HTTPS_PORT
C2S_PORT=$C2S_PORT
CA=$data/certs/ca.crt
CONFIG=$cfg
SCRIPT=$here/prosody-fixture.sh
ENV
}

case "$cmd" in
  start)
    command -v prosody >/dev/null || { log "prosody is not installed"; exit 1; }
    stop_server
    find "$data" -mindepth 1 -delete
    make_certs
    pid=""
    for _ in 1 2 3 4 5; do
      pick_ports
      write_config
      rm -f "$data/prosody.log"
      if pid="$(launch)"; then break; fi
      pid=""
    done
    [[ -n "$pid" ]] || { log "prosody did not start"; cat "$data/prosody.log" >&2 2>/dev/null || true; exit 1; }
    write_env
    for u in test1 test2 test3 admin; do
      ctl register "$u" localhost "${u}pass" >/dev/null 2>&1 || { log "register $u failed"; exit 1; }
    done
    # A user of another domain on the same server, for rules that treat other domains apart.
    ctl register stranger elsewhere.localhost strangerpass >/dev/null 2>&1 ||
      { log "register stranger failed"; exit 1; }
    log "pid $pid, https $HTTPS_PORT, http $HTTP_PORT, data $data"
    ;;
  stop)
    stop_server
    ;;
  restart)
    # shellcheck disable=SC1091
    source "$data/fixture.env"
    stop_server
    pid="$(launch)" || { log "restart failed"; exit 1; }
    ;;
  adduser)
    ctl register "${3:?user}" localhost "${4:?password}" >/dev/null 2>&1
    ;;
  deluser)
    ctl deluser "${3:?user}@localhost" >/dev/null 2>&1
    ;;
  *)
    log "unknown command $cmd"; exit 2
    ;;
esac
