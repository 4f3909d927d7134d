#!/usr/bin/env bash
# Starts the local deployment (witness, directory, relay, private Tor network), then the application
# against it; stops the deployment when the application exits. A second identity can join with
# `make run-second` while this runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
state=$build/devstack
tools/devstack/start.sh "$state" "$build"
trap 'tools/devstack/stop.sh "$state"' EXIT
tools/devstack/run-app.sh "$state" "$build"
