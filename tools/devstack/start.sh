#!/usr/bin/env bash
# Starts the local deployment: the witness (plain HTTP on 127.0.0.1, cosigning the directory's
# checkpoints), the key directory (HTTPS on 127.0.0.1, and plain HTTP behind its onion service),
# the relay, and the private Tor network with the directory and the relay as onion services.
# Stop it with stop.sh STATE_DIR.
# Usage: start.sh STATE_DIR BUILD_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 STATE_DIR BUILD_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
"$here/prepare.sh" "$1"
state=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
# shellcheck source=/dev/null
. "$state/deployment.env"
"$here/stop.sh" "$state" >/dev/null 2>&1 || true

start_service() {
  local name=$1; shift
  rm -f "$state/$name.port"
  "$build/services/hushbox-$name" --ready-file "$state/$name.port" "$@" \
    > "$state/$name.log" 2>&1 &
  echo $! > "$state/$name.pid"
  for _ in $(seq 1 100); do
    [ -s "$state/$name.port" ] && return 0
    kill -0 "$(cat "$state/$name.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "devstack: $name did not start; see $state/$name.log" >&2
  exit 1
}

# The witness first, so the directory's first head already finds it; it reads the log's tiles
# over the directory's HTTPS listener. It remembers the log it has cosigned and would refuse a
# new one for good, so a log started afresh (no directory data yet) gets a witness that has seen
# none.
[ -d "$state/directory" ] || rm -rf "$state/witness"
mkdir -p "$state/witness"
start_service witness --name "$WITNESS_NAME" --signing-key "$state/witness-signing.pem" \
  --log-origin "$MAIL_DOMAIN/directory" --log-public-key "$DIRECTORY_PUBLIC_KEY" \
  --log-url "https://127.0.0.1:$DIRECTORY_PORT/v1/directory/log" --log-ca "$state/certs/ca.crt" \
  --database "sqlite:$state/witness/witness.sqlite3" --port "$WITNESS_PORT"
start_service directory --data-dir "$state/directory" --mail-domain "$MAIL_DOMAIN" --port "$DIRECTORY_PORT" \
  --tls-cert "$state/certs/server.crt" --tls-key "$state/certs/server.key" \
  --signing-key "$state/directory-signing.pem" --onion-port "$DIRECTORY_ONION_PORT" \
  --witness "$WITNESS_NAME=http://127.0.0.1:$WITNESS_PORT=$WITNESS_PUBLIC_KEY"
start_service relay --data-dir "$state/relay" --port "$RELAY_PORT"
"$here/../testnet/start.sh" "$state/testnet" --backend-port "$RELAY_PORT" --base-port 15100 \
  --extra-service "directory=$DIRECTORY_ONION_PORT"
"$here/wait-reachable.sh" "$state"

echo "devstack: directory $DIRECTORY_BASE_URL (127.0.0.1:$DIRECTORY_ONION_PORT; HTTPS on 127.0.0.1:$DIRECTORY_PORT), relay $RELAY_BASE_URL (127.0.0.1:$RELAY_PORT), witness $WITNESS_NAME (127.0.0.1:$WITNESS_PORT)"
