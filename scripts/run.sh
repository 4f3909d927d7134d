#!/usr/bin/env bash
# Starts the application from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exec "$build/src/hushbox"
