#!/usr/bin/env bash
# Makes the local deployment's identity once: the directory's certificate (and its one-off CA),
# the directory's tree-head signing key, the witness's cosigning key and the onion service keys
# of the directory and the relay, so the front end can be built for this deployment before
# anything runs. Writes STATE/deployment.json, the deployment file the build reads, and
# STATE/deployment.env, the same settings plus the services' ports for the devstack scripts.
# Idempotent.
# Usage: prepare.sh STATE_DIR
set -euo pipefail
state=${1:?usage: prepare.sh STATE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$state"
state=$(cd "$state" && pwd)

directory_port=18443
# The directory's plain-HTTP listener for its onion service.
directory_onion_port=18444
relay_port=18480
# The witness's plain-HTTP listener; only the directory talks to it.
witness_port=18470
witness_name=witness.hushbox.test
mail_domain=hushbox.test

[ -s "$state/certs/server.crt" ] || "$here/make-certs.sh" "$state/certs"

# Makes an Ed25519 key once (mode 600) and prints its raw public key in hex: the last 32 bytes
# of the public key's DER form.
ed25519_key() {
  local key=$1 owner=$2 public_key
  if [ ! -s "$key" ]; then
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$key.new" && mv "$key.new" "$key")
  fi
  chmod 600 "$key"
  public_key=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n')
  [[ $public_key =~ ^[0-9a-f]{64}$ ]] || { echo "devstack: the $owner's signing key is unusable" >&2; exit 1; }
  echo "$public_key"
}
# The directory signs its tree heads with this key; the front end pins its public half.
directory_public_key=$(ed25519_key "$state/directory-signing.pem" directory)
# The witness cosigns the directory's checkpoints with this one; the front end requires its cosignature.
witness_public_key=$(ed25519_key "$state/witness-signing.pem" witness)

# tor writes a new onion service key on start-up even with the network off; the private
# network's onion-service tor later reuses it, so the addresses stay the same across runs.
make_onion_key() {
  local service=$1 port=$2 scratch generator
  [ -s "$service/hostname" ] && return 0
  scratch=$(mktemp -d)
  mkdir -p "$service"
  chmod 700 "$state/testnet" "$state/testnet/onion" "$service" "$scratch"
  : > "$scratch/torrc"
  tor -f "$scratch/torrc" --defaults-torrc "$scratch/torrc" --quiet --DataDirectory "$scratch/data" --HiddenServiceDir "$service" --HiddenServicePort "80 127.0.0.1:$port" \
      --SocksPort 0 --DisableNetwork 1 --GeoIPFile "" --GeoIPv6File "" --Log "err stderr" &
  generator=$!
  for _ in $(seq 1 100); do
    [ -s "$service/hostname" ] && break
    sleep 0.1
  done
  kill "$generator" 2>/dev/null || true
  wait "$generator" 2>/dev/null || true
  rm -rf "$scratch"
  [ -s "$service/hostname" ] || { echo "devstack: tor did not make an onion service key" >&2; exit 1; }
}
mkdir -p "$state/testnet/onion"
relay_service=$state/testnet/onion/service
directory_service=$state/testnet/onion/service-directory
make_onion_key "$relay_service" "$relay_port"
make_onion_key "$directory_service" "$directory_onion_port"

directory_base_url=http://$(cat "$directory_service/hostname")
relay_base_url=http://$(cat "$relay_service/hostname")

# Each file is rewritten only when it changes, so the front end is not rebuilt for nothing.
replace_if_changed() {
  if cmp -s "$1.new" "$1" 2>/dev/null; then rm "$1.new"; else mv "$1.new" "$1"; fi
}

cat > "$state/deployment.json.new" <<JSON
{
  "mailDomain": "$mail_domain",
  "directoryBaseUrl": "$directory_base_url",
  "directoryPublicKey": "$directory_public_key",
  "relayBaseUrl": "$relay_base_url",
  "witnesses": [{ "name": "$witness_name", "publicKey": "$witness_public_key", "audits": true }],
  "witnessQuorum": 1
}
JSON
replace_if_changed "$state/deployment.json"

cat > "$state/deployment.env.new" <<ENV
MAIL_DOMAIN=$mail_domain
DIRECTORY_PORT=$directory_port
DIRECTORY_ONION_PORT=$directory_onion_port
RELAY_PORT=$relay_port
DIRECTORY_BASE_URL=$directory_base_url
DIRECTORY_PUBLIC_KEY=$directory_public_key
RELAY_BASE_URL=$relay_base_url
WITNESS_PORT=$witness_port
WITNESS_NAME=$witness_name
WITNESS_PUBLIC_KEY=$witness_public_key
ENV
replace_if_changed "$state/deployment.env"
