#!/usr/bin/env bash
# Builds the release, the sanitizer and the no-TLS (no OpenSSL) trees and runs every test suite
# in each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build test fuzz
for kind in release sanitize notls; do
  scripts/build.sh "$kind"
  dir=build; [ "$kind" != release ] && dir=build-$kind
  (cd "$dir" && ctest --output-on-failure -j2 --timeout 300)
done
# Every fuzz corpus replayed, then each fuzz target run for 30 seconds.
scripts/fuzz.sh replay
scripts/fuzz.sh run 30
