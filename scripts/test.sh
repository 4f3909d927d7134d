#!/usr/bin/env bash
# Every suite (native, services, Tor, front end, end to end) runs under CTest, so one summary covers all.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exec ctest --test-dir "$build" --output-on-failure --timeout 900
