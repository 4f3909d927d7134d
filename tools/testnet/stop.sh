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
# A tor whose pid file was lost (a start cut short) still names its torrc under this state folder.
state_dir=$(cd "$state" && pwd)
while read -r pid; do
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && pids+=("$pid")
done < <(pgrep -f -- "^tor -f $state_dir/" || true)
for pid in "${pids[@]}"; do
  for _ in $(seq 1 50); do
    [ -e "/proc/$pid" ] || break
    sleep 0.1
  done
  # A tor that ignored the request for five seconds is ended outright.
  [ -e "/proc/$pid" ] && kill -KILL "$pid" 2>/dev/null
done
echo "testnet: stopped ${#pids[@]} tor processes"
