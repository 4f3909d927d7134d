#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for FUZZ_SECONDS
# (default 60) from a copy of its seed corpus. Any crash, leak, hang or sanitizer report fails.
# FUZZ_BUILD names the build tree (default build-fuzz in the checkout); the test suite's short
# run uses one under its own build folder, so two checkouts never share one.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
# A tree of its own: the project build already uses build/fuzz for the replay tests.
build="${FUZZ_BUILD:-build-fuzz}"
CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

for target in url http asset base64; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$target"/* "$corpus"/
  echo "fuzz: $target for ${seconds}s"
  # -timeout turns a hang into a finding; findings land in $build as crash-*/leak-*/timeout-*.
  "$build/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/${target}-" "$corpus" fuzz/corpus/"$target"
done
echo "fuzz: no findings"
