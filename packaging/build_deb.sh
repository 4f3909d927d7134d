#!/usr/bin/env bash
# Builds the desktop client's Debian package from a configured build tree into a folder.
# Usage: build_deb.sh BUILD_DIR OUTPUT_DIR; prints the package's path.
set -euo pipefail
build=$(realpath "$1")
output=$(realpath -m "$2")
# One target at a time: the first refreshes a stale build tree, so the second is known.
for target in hushbox hushbox_package_files; do
  cmake --build "$build" -j"$(nproc)" --target "$target" >&2
done
rm -f "$output"/hushbox_*_amd64.deb
cpack --config "$build/CPackConfig.cmake" -B "$output" >&2
ls "$output"/hushbox_*_amd64.deb
