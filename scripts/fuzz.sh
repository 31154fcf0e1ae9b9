#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, every library instrumented) in build-fuzz and then
#   scripts/fuzz.sh replay                  runs every input of every seed corpus once
#   scripts/fuzz.sh run SECONDS [TARGET...] fuzzes each target (all by default) for SECONDS
#   scripts/fuzz.sh merge                   adds to fuzz/corpus/TARGET the inputs of earlier runs
#                                           that reach code the seeds do not
# A run keeps what it finds in build-fuzz/corpus/TARGET (new inputs) and build-fuzz/artifacts/
# TARGET (crashes, with the input that caused them). Exit status 1 when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${VEK_FUZZ_BUILD:-build-fuzz}
all_targets=(html header transfer url format cmdline charset href json body warc robots coding select tree)

# Longest input per target: what the code under test can take in one piece, and little more.
max_len() {
  case "$1" in
    html) echo 16384 ;;
    header) echo 4095 ;;
    transfer) echo 8192 ;;
    url) echo 6144 ;;
    format) echo 1024 ;;
    cmdline) echo 4096 ;;
    charset) echo 16384 ;;
    href) echo 4096 ;;
    json) echo 4096 ;;
    body) echo 8192 ;;
    warc) echo 16384 ;;
    robots) echo 16384 ;;
    coding) echo 8192 ;;
    select) echo 8400 ;;
    tree) echo 16384 ;;
  esac
}

usage() {
  echo "Usage: scripts/fuzz.sh replay | run SECONDS [TARGET...] | merge" >&2
  echo "Targets: ${all_targets[*]}" >&2
  exit 1
}

build() {
  scripts/setup.sh fuzz
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEK_FUZZ=ON -DVEK_TESTS=OFF >/dev/null
  cmake --build "$dir" --target fuzz-all -j"$(nproc)"
}

# The executions libFuzzer reports for a finished run, from its final statistics.
executions() {
  local count
  count=$(sed -n "s/^stat::number_of_executed_units: *//p" "$1" | tail -n 1)
  echo "${count:-?}"
}

replay() {
  local failed=0 target log
  for target in "${all_targets[@]}"; do
    log="$dir/logs/replay-$target.log"
    if "$dir/fuzz/fuzz-$target" -runs=0 -print_final_stats=1 "fuzz/corpus/$target" >"$log" 2>&1; then
      echo "replay $target: $(find "fuzz/corpus/$target" -type f | wc -l) inputs, no finding"
    else
      echo "replay $target: FAILED (see $log)"
      tail -n 30 "$log"
      failed=1
    fi
  done
  return "$failed"
}

run() {
  local seconds=$1 failed=0 target log dict
  shift
  local targets=("$@")
  [ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")
  for target in "${targets[@]}"; do
    [ -n "$(max_len "$target")" ] || usage
    log="$dir/logs/run-$target.log"
    mkdir -p "$dir/corpus/$target" "$dir/artifacts/$target"
    dict=()
    [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="fuzz/dict/$target.dict")
    if "$dir/fuzz/fuzz-$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$dir/artifacts/$target/" "$dir/corpus/$target" "fuzz/corpus/$target" \
      >"$log" 2>&1; then
      echo "run $target: $(executions "$log") executions in ${seconds} s, no finding"
    else
      echo "run $target: FAILED after $(executions "$log") executions (see $log)"
      grep -E "ERROR|FUZZ_CHECK|runtime error|Test unit written" "$log" | head -n 10 || true
      failed=1
    fi
  done
  return "$failed"
}

# Only new edges count (not hit counts), which keeps the seed corpora small.
merge() {
  local target before
  for target in "${all_targets[@]}"; do
    [ -d "$dir/corpus/$target" ] || continue
    before=$(find "fuzz/corpus/$target" -type f | wc -l)
    "$dir/fuzz/fuzz-$target" -merge=1 -use_counters=0 "fuzz/corpus/$target" "$dir/corpus/$target" \
      >"$dir/logs/merge-$target.log" 2>&1
    echo "merge $target: $before -> $(find "fuzz/corpus/$target" -type f | wc -l) inputs"
  done
}

[ $# -ge 1 ] || usage
case "$1" in
  replay)
    [ $# -eq 1 ] || usage
    build
    mkdir -p "$dir/logs"
    replay
    ;;
  run)
    [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || usage
    build
    mkdir -p "$dir/logs"
    run "${@:2}"
    ;;
  merge)
    [ $# -eq 1 ] || usage
    build
    mkdir -p "$dir/logs"
    merge
    ;;
  *) usage ;;
esac
