#!/usr/bin/env bash
# Stops every tor of the private network started by start.sh STATE_DIR.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 STATE_DIR" >&2; exit 2; }
state=$1
[ -d "$state" ] || exit 0
pids=()
for pid_file in "$state"/*/tor.pid; do
  [ -f "$pid_file" ] || continue
  pid=$(cat "$pid_file")
  rm -f "$pid_file"
  # Only a tor we started: the pid must still name a tor process.
  if [[ $pid =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = tor ]; then
    kill "$pid" && pids+=("$pid")
  fi
done
for pid in "${pids[@]}"; do
  for _ in $(seq 1 50); do
    [ -e "/proc/$pid" ] || break
    sleep 0.1
  done
done
echo "testnet: stopped ${#pids[@]} tor processes"
