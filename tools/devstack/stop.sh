#!/usr/bin/env bash
# Stops what start.sh STATE_DIR started.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 STATE_DIR" >&2; exit 2; }
state=$1
[ -d "$state" ] || exit 0
here=$(cd "$(dirname "$0")" && pwd)
"$here/../testnet/stop.sh" "$state/testnet" >/dev/null 2>&1 || true
for name in directory relay witness; do
  pid_file=$state/$name.pid
  [ -f "$pid_file" ] || continue
  pid=$(cat "$pid_file")
  rm -f "$pid_file"
  # Only a service we started: the pid must still name it (the kernel keeps 15 bytes of the name).
  comm=hushbox-$name
  if [[ $pid =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "${comm:0:15}" ]; then
    kill "$pid"
    for _ in $(seq 1 50); do
      [ -e "/proc/$pid" ] || break
      sleep 0.1
    done
  fi
done
