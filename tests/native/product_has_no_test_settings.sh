#!/bin/sh
# The product binary names no HUSHBOX_TEST_* setting, so nothing in it can read one. The test
# build must name them, or this check would be looking for the wrong text.
set -eu
product=$1
test_build=$2
if ! grep -aq 'HUSHBOX_TEST_TORRC' "$test_build"; then
  echo "$test_build names no HUSHBOX_TEST_TORRC: the check looks for the wrong text" >&2
  exit 1
fi
if found=$(grep -ao 'HUSHBOX_TEST_[A-Z_]*' "$product" | sort -u) && [ -n "$found" ]; then
  echo "the product binary $product names test settings:" >&2
  echo "$found" >&2
  exit 1
fi
