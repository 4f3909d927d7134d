#!/usr/bin/env bash
# A PostgreSQL server of the tests' own, reachable only through a UNIX socket. Its cluster and
# socket live in a private short folder under /tmp (socket paths are limited to about 100 bytes,
# and the server's user may not be able to enter the checkout); STATE_DIR/home names that folder,
# and the socket folder is STATE_DIR/home's folder + /run.
#   server.sh start STATE_DIR   makes the cluster on first use and starts it
#   server.sh stop STATE_DIR    stops it (fast: open sessions are ended)
#   server.sh remove STATE_DIR  stops it and removes its folder
# PostgreSQL refuses to run as root; under root the server runs as the postgres system user.
set -euo pipefail
command=$1
state=$(realpath -m "$2")
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

home=
if [ -s "$state/home" ] && [ -d "$(cat "$state/home")" ]; then home=$(cat "$state/home"); fi

case $command in
  start)
    if [ -z "$home" ]; then
      mkdir -p "$state"
      home=$(mktemp -d /tmp/hbpg.XXXXXX)
      mkdir -m 700 "$home/run"
      if [ "$(id -u)" = 0 ]; then chown -R postgres: "$home"; fi
      # Only the owner of the folder (and root) can reach the socket, so local logins need no password.
      as_owner "$bin/initdb" -D "$home/cluster" -U hushbox --auth-local=trust --auth-host=reject \
        --encoding=UTF8 --locale=C.UTF-8 >"$home/initdb.log" 2>&1 || { cat "$home/initdb.log"; exit 1; }
      echo "$home" > "$state/home"
    fi
    as_owner "$bin/pg_ctl" -D "$home/cluster" -w -t 60 -l "$home/server.log" \
      -o "-c listen_addresses='' -c unix_socket_directories='$home/run' -c max_connections=300" start >/dev/null \
      || { cat "$home/server.log"; exit 1; }
    ;;
  stop|remove)
    if [ -n "$home" ] && [ -f "$home/cluster/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" -D "$home/cluster" -w -m fast stop >/dev/null
    fi
    if [ "$command" = remove ] && [ -n "$home" ]; then rm -rf "$home" "$state/home"; fi
    ;;
  *)
    echo "usage: $0 start|stop|remove STATE_DIR" >&2
    exit 2
    ;;
esac
