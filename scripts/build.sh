#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [release|sanitize|notls] [--no-tests]
# (default release, with the test suites).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
tests=ON
[ "${2:-}" = --no-tests ] && tests=OFF
case "$kind" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON) ;;
  notls) dir=build-notls; flags=(-DCMAKE_BUILD_TYPE=Release -DVEK_TLS=OFF) ;;
  *) echo "Error: unknown build kind '$kind'" >&2; exit 1 ;;
esac
cmake -S . -B "$dir" "${flags[@]}" -DVEK_TESTS="$tests" >/dev/null
cmake --build "$dir" -j"$(nproc)"
