#!/usr/bin/env bash
# Waits until the deployment's onion services answer through its private Tor network, from a
# client tor of its own: right after the network starts their descriptors may not be published
# yet, and an application that asks then sees "descriptor can not be found" at its first step.
# Usage: wait-reachable.sh STATE_DIR
set -euo pipefail
state=$(cd "${1:?usage: wait-reachable.sh STATE_DIR}" && pwd)
testnet=$state/testnet
# Under the network's own folder, so the network's stop.sh also ends a probe left behind.
probe=$testnet/probe
rm -rf "$probe"
mkdir -p "$probe"
chmod 700 "$probe"
sockets=$(mktemp -d /tmp/hb-probe-XXXXXX)
chmod 700 "$sockets"
{
  cat "$testnet/client.torrc"
  echo "DataDirectory $probe"
  echo "SocksPort unix:$sockets/socks"
  echo "Log notice file $probe/notice.log"
  echo 'GeoIPFile ""'
  echo 'GeoIPv6File ""'
} > "$probe/torrc"
tor -f "$probe/torrc" --defaults-torrc /dev/null --quiet &
prober=$!
trap 'kill "$prober" 2>/dev/null; wait "$prober" 2>/dev/null; rm -rf "$sockets"' EXIT

answers() {
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 --proxy "socks5h://localhost$sockets/socks" "http://$1$2" || true)
  [ "$code" != 000 ]
}
for service in "$(cat "$testnet/directory-onion-hostname")/v1/directory/tree" "$(cat "$testnet/onion-hostname")/"; do
  host=${service%%/*}
  for attempt in $(seq 1 60); do
    answers "$host" "/${service#*/}" && break
    [ "$attempt" -lt 60 ] || { echo "devstack: $host does not answer through Tor; see $probe/notice.log" >&2; exit 1; }
    sleep 1
  done
done
echo "devstack: both onion services answer through Tor"
