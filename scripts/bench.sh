#!/usr/bin/env bash
# Runs every benchmark; each prints its figures next to a baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export HUSHBOX_BUILD_DIR=$PWD/$build
dbus-run-session -- node bench/startup/startup.bench.mjs
