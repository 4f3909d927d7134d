#!/usr/bin/env bash
# Starts a private Tor network on 127.0.0.1: three directory authorities that are also
# relays, two more relays and one onion service in front of a local HTTP port.
# Usage: start.sh STATE_DIR [--backend-port PORT] [--base-port PORT] [--extra-service NAME=PORT]...
# Leaves in STATE_DIR: client.torrc (the lines a client appends to use this network),
# onion-hostname (the service's address), NAME-onion-hostname for each extra service, and one
# folder per tor. Stop with stop.sh STATE_DIR.
set -euo pipefail

usage() { echo "usage: $0 STATE_DIR [--backend-port PORT] [--base-port PORT] [--extra-service NAME=PORT]..." >&2; exit 2; }
[ $# -ge 1 ] || usage
state=$1; shift
backend_port=18080
base_port=15100
declare -A extra_services
while [ $# -gt 0 ]; do
  case $1 in
    --backend-port) [ $# -ge 2 ] || usage; backend_port=$2; shift 2 ;;
    --base-port) [ $# -ge 2 ] || usage; base_port=$2; shift 2 ;;
    --extra-service)
      [ $# -ge 2 ] && [[ $2 =~ ^([a-z][a-z0-9-]*)=([0-9]+)$ ]] || usage
      extra_services[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}; shift 2 ;;
    *) usage ;;
  esac
done
for port in "$backend_port" "$base_port" "${extra_services[@]}"; do
  [[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65000 ] || { echo "testnet: bad port $port" >&2; exit 2; }
done
command -v tor >/dev/null && command -v tor-gencert >/dev/null || { echo "testnet: tor is not installed (scripts/setup.sh)" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
"$here/stop.sh" "$state" >/dev/null 2>&1 || true
mkdir -p "$state"
state=$(cd "$state" && pwd)
started=${EPOCHREALTIME/./}
elapsed() {
  local tenths=$(( (${EPOCHREALTIME/./} - started) / 100000 ))
  printf '%d.%d' $((tenths / 10)) $((tenths % 10))
}

authorities=(auth1 auth2 auth3)
relays=(relay1 relay2)
nodes=("${authorities[@]}" "${relays[@]}")
declare -A or_port dir_port
i=0
for node in "${nodes[@]}"; do
  or_port[$node]=$((base_port + i))
  dir_port[$node]=$((base_port + 10 + i))
  i=$((i + 1))
done

# Keys survive restarts (the onion address stays the same); everything else starts afresh.
fresh_node_dir() {
  local dir=$1
  mkdir -p "$dir"
  chmod 700 "$dir"
  find "$dir" -mindepth 1 -maxdepth 1 ! -name keys ! -name service ! -name 'service-*' -exec rm -rf {} +
}

common_options() {
  local dir=$1
  cat <<OPTS
TestingTorNetwork 1
DataDirectory $dir
RunAsDaemon 1
PidFile $dir/tor.pid
Log notice file $dir/notice.log
SafeLogging 0
ShutdownWaitLength 0
GeoIPFile ""
GeoIPv6File ""
OPTS
}

relay_options() {
  local node=$1
  cat <<OPTS
Nickname $node
Address 127.0.0.1
ORPort 127.0.0.1:${or_port[$node]}
DirPort 127.0.0.1:${dir_port[$node]}
SocksPort 0
AssumeReachable 1
ExitRelay 1
ExitPolicy accept *:*
ContactInfo testnet@localhost
OPTS
}

authority_lines=""
for node in "${authorities[@]}"; do
  dir=$state/$node
  fresh_node_dir "$dir"
  mkdir -p "$dir/keys"
  if [ ! -f "$dir/keys/authority_certificate" ]; then
    (cd "$dir/keys" && echo "" | tor-gencert --create-identity-key -m 12 \
      -a "127.0.0.1:${dir_port[$node]}" --passphrase-fd 0 >/dev/null 2>&1)
  fi
  tor --list-fingerprint --quiet --DataDirectory "$dir" --Nickname "$node" \
    --ORPort "127.0.0.1:${or_port[$node]}" --SocksPort 0 --GeoIPFile "" --GeoIPv6File "" >/dev/null
  rsa=$(awk '{ $1 = ""; gsub(/ /, ""); print }' "$dir/fingerprint")
  v3=$(awk '/^fingerprint / { print $2 }' "$dir/keys/authority_certificate")
  authority_lines+="DirAuthority $node orport=${or_port[$node]} no-v2 v3ident=$v3 127.0.0.1:${dir_port[$node]} $rsa"$'\n'
done

for node in "${nodes[@]}"; do
  dir=$state/$node
  fresh_node_dir "$dir"
  {
    common_options "$dir"
    relay_options "$node"
    printf '%s' "$authority_lines"
    if [[ " ${authorities[*]} " == *" $node "* ]]; then
      cat <<OPTS
AuthoritativeDirectory 1
V3AuthoritativeDirectory 1
TestingDirAuthVoteGuard 127.0.0.0/8
TestingDirAuthVoteExit 127.0.0.0/8
TestingDirAuthVoteHSDir 127.0.0.0/8
V3AuthVotingInterval 10
V3AuthVoteDelay 2
V3AuthDistDelay 2
TestingV3AuthInitialVotingInterval 10
TestingV3AuthInitialVoteDelay 2
TestingV3AuthInitialDistDelay 2
OPTS
    fi
  } > "$dir/torrc"
  tor -f "$dir/torrc" --defaults-torrc /dev/null --quiet
done

# A client on a thin first consensus can sit for long, so the onion service (and any
# client) starts only once every relay is listed.
consensus_url="http://127.0.0.1:${dir_port[auth1]}/tor/status-vote/current/consensus-microdesc"
listed=0
for _ in $(seq 1 180); do
  listed=$(curl -s --max-time 2 "$consensus_url" | grep -c '^r ' || true)
  [ "$listed" -ge "${#nodes[@]}" ] && break
  sleep 0.5
done
if [ "$listed" -lt "${#nodes[@]}" ]; then
  echo "testnet: consensus lists $listed of ${#nodes[@]} relays after $(elapsed) s; see $state/*/notice.log" >&2
  exit 1
fi
echo "testnet: consensus with ${#nodes[@]} relays after $(elapsed) s"

dir=$state/onion
fresh_node_dir "$dir"
mkdir -p "$dir/service"
chmod 700 "$dir/service"
for name in "${!extra_services[@]}"; do
  mkdir -p "$dir/service-$name"
  chmod 700 "$dir/service-$name"
done
{
  common_options "$dir"
  echo "SocksPort 0"
  # On loopback tor learns a circuit build timeout of a few tens of milliseconds; a rendezvous
  # circuit slower than that is abandoned after two tries, and the client waits for it until
  # its own two-minute SocksTimeout. A fixed timeout keeps every rendezvous.
  echo "LearnCircuitBuildTimeout 0"
  echo "CircuitBuildTimeout 30"
  printf '%s' "$authority_lines"
  echo "HiddenServiceDir $dir/service"
  echo "HiddenServicePort 80 127.0.0.1:$backend_port"
  for name in "${!extra_services[@]}"; do
    echo "HiddenServiceDir $dir/service-$name"
    echo "HiddenServicePort 80 127.0.0.1:${extra_services[$name]}"
  done
} > "$dir/torrc"
tor -f "$dir/torrc" --defaults-torrc /dev/null --quiet
hostname_files=("$dir/service/hostname")
for name in "${!extra_services[@]}"; do
  hostname_files+=("$dir/service-$name/hostname")
done
for file in "${hostname_files[@]}"; do
  for _ in $(seq 1 100); do
    [ -s "$file" ] && break
    sleep 0.1
  done
done
cp "$dir/service/hostname" "$state/onion-hostname"
for name in "${!extra_services[@]}"; do
  cp "$dir/service-$name/hostname" "$state/$name-onion-hostname"
  echo "testnet: onion service $(cat "$state/$name-onion-hostname") -> 127.0.0.1:${extra_services[$name]}"
done

{
  echo "TestingTorNetwork 1"
  printf '%s' "$authority_lines"
} > "$state/client.torrc"
echo "$backend_port" > "$state/backend-port"
echo "testnet: onion service $(cat "$state/onion-hostname") -> 127.0.0.1:$backend_port; started in $(elapsed) s"
