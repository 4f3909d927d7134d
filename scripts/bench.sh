#!/usr/bin/env bash
# Runs every benchmark; each prints its figures next to a baseline measured in the same run and
# records them, and one summary table with the README's goals closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export HUSHBOX_BUILD_DIR=$PWD/$build
HUSHBOX_BENCH_FIGURES=$(mktemp /tmp/hushbox-bench-figures-XXXXXX)
export HUSHBOX_BENCH_FIGURES
testnet=$build/bench-testnet
devstack=$build/devstack
trap 'tools/testnet/stop.sh "$testnet" >/dev/null; tools/devstack/stop.sh "$devstack" >/dev/null; rm -f "$HUSHBOX_BENCH_FIGURES"' EXIT

echo "== URL and response-head parsing (baselines: liburiparser, a memchr blank-line scan)"
# Interleaved, so that each parser and its baseline share the machine's load on a busy host.
"$build/bench/parsers/url_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true
"$build/bench/parsers/http_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true

echo "== Reference services (baseline: a static JSON answer from the same server)"
"$build/bench/services/bench_services"

echo "== Witness: a full audit of a 100,000-entry log by a fresh witness (reported, no baseline)"
"$build/bench/services/bench_witness_audit"

echo "== Witness: directory registrations per second with one auditing witness (baseline: without a witness)"
"$build/bench/services/bench_witnessed_registrations"

echo "== Start-up and memory (baseline: a bare WebKitGTK window)"
NO_AT_BRIDGE=1 dbus-run-session -- node bench/startup/startup.bench.mjs

echo "== Memory over an hour-equivalent of use: 100 mail checks and 20 sends through Tor on the local deployment"
tools/devstack/start.sh "$devstack" "$build"
HUSHBOX_DEVSTACK_STATE=$devstack NO_AT_BRIDGE=1 dbus-run-session -- node bench/startup/long_use.bench.mjs
tools/devstack/stop.sh "$devstack"

echo "== Directory entry binding check (baselines: the bare lookup with its inclusion check; the check without cosignatures and owner's signature)"
node bench/transparency/transparency.bench.mjs

echo "== In a real web view: vault opening and proof of work"
NO_AT_BRIDGE=1 dbus-run-session -- node bench/webview/webview.bench.mjs

echo "== In a real web view: a mail check with the encrypted mail store (baseline: kept in memory)"
NO_AT_BRIDGE=1 dbus-run-session -- node bench/mail/mail.bench.mjs

echo "== In a real web view: day keys, a batch poll of 10 mailboxes and a send with the day key (baselines: a single poll, a send to the logged key)"
NO_AT_BRIDGE=1 dbus-run-session -- node bench/mail/day_keys.bench.mjs

echo "== Tor transport on a private test network (baseline: libcurl over the same SOCKS socket)"
tools/testnet/start.sh "$testnet" --base-port 15300 --backend-port 15390
"$build/bench/tor/tor_request_bench" "$testnet" "$build/bench-tor"

echo "== Summary (ratio = figure / baseline)"
node bench/summary.mjs "$HUSHBOX_BENCH_FIGURES" README.md
