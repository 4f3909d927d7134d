#!/usr/bin/env bash
# Runs the application (development flavour) against a started local deployment.
# Usage: run-app.sh STATE_DIR BUILD_DIR [USER_NAME]
# With USER_NAME the instance gets its own home under STATE_DIR/users, so two identities can
# mail each other on one machine.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 STATE_DIR BUILD_DIR [USER_NAME]" >&2; exit 2; }
state=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
if [ $# -ge 3 ]; then
  [[ $3 =~ ^[a-z0-9-]+$ ]] || { echo "devstack: user names are lower-case letters, digits and -" >&2; exit 2; }
  export HOME=$state/users/$3
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME
  mkdir -p "$HOME"
fi
export HUSHBOX_TEST_TORRC=$state/testnet/client.torrc
export HUSHBOX_TEST_TLS_CERT=$state/certs/server.crt
exec "$build/src/hushbox-test"
