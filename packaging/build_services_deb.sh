#!/usr/bin/env bash
# Builds the directory's, the relay's and the witness's Debian packages from a configured build tree into a folder.
# Usage: build_services_deb.sh BUILD_DIR OUTPUT_DIR; prints the packages' paths.
set -euo pipefail
build=$(realpath "$1")
output=$(realpath -m "$2")
# One target at a time: the first refreshes a stale build tree, so the others are known.
for target in hushbox-directory hushbox-relay hushbox-witness hushbox_package_files; do
  cmake --build "$build" -j"$(nproc)" --target "$target" >&2
done
rm -f "$output"/hushbox-directory_*_amd64.deb "$output"/hushbox-relay_*_amd64.deb "$output"/hushbox-witness_*_amd64.deb
cpack --config "$build/CPackServicesConfig.cmake" -B "$output" >&2
ls "$output"/hushbox-directory_*_amd64.deb "$output"/hushbox-relay_*_amd64.deb "$output"/hushbox-witness_*_amd64.deb
