#!/usr/bin/env bash
# Runs the CLI test binaries with every start of the tool under valgrind's memcheck, then lists
# each run that reported a memory error or a definite leak.
#   scripts/valgrind-cli.sh [BUILD_DIR [TEST_BINARY...]]
# BUILD_DIR (default build-valgrind) is configured without sanitizers; the tests default to
# test-cli test-page test-http test-faults test-lock. Exit status 0 only when every test passed
# and every run was clean.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=$(realpath -m "${1:-build-valgrind}")  # the wrapper below runs in the tests' folders
shift $(($# > 0 ? 1 : 0))
tests=("$@")
[ "${#tests[@]}" -gt 0 ] || tests=(test-cli test-page test-http test-faults test-lock)

scripts/setup.sh build test valgrind

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_SANITIZE=OFF >/dev/null
tool="$dir/quorvel"
real="$dir/quorvel.real"
# A run that was cut short may have left the wrapper in the tool's place.
if [ -f "$real" ] && head -c 2 "$tool" 2>/dev/null | grep -q '#!'; then mv -f "$real" "$tool"; fi
cmake --build "$dir" -j"$(nproc)" --target quorvel "${tests[@]}"

logs=$(mktemp -d /tmp/vek-valgrind-XXXXXX)
# The test binaries start "$tool"; for the length of this script it is a wrapper around the
# real program. Moving it back keeps its time stamp, so the build tree stays up to date.
mv -f "$tool" "$real"
trap 'mv -f "$real" "$tool"' EXIT
cat >"$tool" <<EOF
#!/bin/sh
exec valgrind --quiet --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite \
  --track-fds=no --log-file="$logs/run-%p.log" "$real" "\$@"
EOF
chmod +x "$tool"

failed=()
for test in "${tests[@]}"; do
  echo "== $test"
  if ! "$dir/tests/$test" --gtest_brief=1; then failed+=("$test"); fi
done

runs=$(find "$logs" -name 'run-*.log' | wc -l)
dirty=$(find "$logs" -name 'run-*.log' -size +0 | sort)
echo "valgrind: $runs runs of the tool, $(printf '%s' "$dirty" | grep -c . || true) with reports"
for log in $dirty; do
  echo "---- $log"
  head -n 40 "$log"
done
[ -n "$dirty" ] || rm -rf "$logs"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "Error: failing test binaries under valgrind: ${failed[*]}" >&2
  exit 1
fi
[ -z "$dirty" ] || { echo "Error: memcheck reports in $logs" >&2; exit 1; }
echo "valgrind: all clean"
