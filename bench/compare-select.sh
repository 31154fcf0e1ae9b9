#!/usr/bin/env bash
# The tree steps' yardstick, in one run: on the link-heavy corpus pages and the three largest
# others (cut to 500000 bytes, as the tool reads them)
#   1. `-select 'a[href]' -attr href` and `-tree` against `-links`;
#   2. `-select SELECTOR -attr href` against `pup -f PAGE 'SELECTOR attr{href}'` for a simple, a
#      structural and a :has() selector (pup knows no :has(): it gets its `:parent-of()`, which
#      means the same for a child selector);
#   3. the tree's memory against the page's bytes, held and made resident (bench/tree_memory.cpp).
#
#   bench/compare-select.sh [RUNS]      (default 30 runs per command and page)
#
# Whole processes without a shell (hyperfine -N), output into a pipe. The machine is shared and
# its load drifts: the commands compared take turns in rounds of three runs, and each figure is a
# ratio of medians over all their runs. The build goes to $VEK_BENCH_BUILD (default build-bench);
# $VEK_BENCH_TOOL names another quorvel to time instead (an older build, for before and after).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
for tool in hyperfine python3 pup; do
  command -v "$tool" >/dev/null || { echo "Error: $tool is required (Debian package $tool)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${VEK_BENCH_BUILD:-build-bench}
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_BENCH=ON -DVEK_TESTS=OFF &&
       cmake --build "$build" --target quorvel tree-memory -j2; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "Error: the build failed" >&2
  exit 1
fi
quorvel=${VEK_BENCH_TOOL:-$PWD/$build/quorvel}

pages=(ao3-longline-links xinhua-links wikipedia-article whatwg-parsing-rules yahoo-large
       nytimes-bigscript breitbart-bigstyle)
mkdir -p "$work/pages" "$work/json"
for name in "${pages[@]}"; do
  head -c 500000 "tests/fixtures/corpus/$name.html" >"$work/pages/$name.html"
done

rounds=$(((runs + 2) / 3))
measure() {  # json prefix, commands...
  local prefix=$1
  shift
  for round in $(seq 1 "$rounds"); do
    hyperfine -N -i --warmup 1 --runs 3 --style none --output=pipe \
      --export-json "$prefix.$round.json" "$@" >/dev/null 2>&1
  done
}

simple='a[href]'
structural='div > ul li:nth-child(2n+1) a'
has_tool='li:has(> a[href]) a'
has_pup='li:parent-of(a[href]) a'
echo "Measuring ($runs runs per command and page)..." >&2
for name in "${pages[@]}"; do
  page=$work/pages/$name.html
  measure "$work/json/$name" \
    "$quorvel -in $page -silent -links" \
    "$quorvel -in $page -silent -select $simple -attr href" \
    "$quorvel -in $page -silent -tree" \
    "pup -f $page '$simple attr{href}'" \
    "$quorvel -in $page -silent -select '$structural' -attr href" \
    "pup -f $page '$structural attr{href}'" \
    "$quorvel -in $page -silent -select '$has_tool' -attr href" \
    "pup -f $page '$has_pup attr{href}'"
done

python3 - "$work" "${pages[@]}" <<'PY'
import glob, json, os, statistics, sys
work, pages = sys.argv[1], sys.argv[2:]
def medians(name):
    times = None
    for path in sorted(glob.glob(os.path.join(work, "json", name + ".*.json"))):
        results = json.load(open(path))["results"]
        if times is None:
            times = [[] for _ in results]
        for i, r in enumerate(results):
            times[i].extend(r["times"])
    return [statistics.median(t) * 1000 for t in times]
print("Median ms of -links; the others as ratios (tool/-links, pup/tool).\n")
print("| page | -links ms | -select a[href] -attr href | -tree | pup/tool simple | pup/tool structural | pup/tool :has() |")
print("|---|---|---|---|---|---|---|")
for name in pages:
    m = medians(name)
    links, select, tree, pup_s, tool_st, pup_st, tool_h, pup_h = m
    print(f"| {name} | {links:.2f} | {select / links:.2f}x | {tree / links:.2f}x | "
          f"{pup_s / select:.2f}x | {pup_st / tool_st:.2f}x | {pup_h / tool_h:.2f}x |")
PY
echo
# One process per page, so that no page finds memory an earlier one left resident.
first=1
for name in "${pages[@]}"; do
  if [ "$first" = 1 ]; then
    "$PWD/$build/bench/tree-memory" "$work/pages/$name.html"
    first=0
  else
    "$PWD/$build/bench/tree-memory" "$work/pages/$name.html" | tail -n +2
  fi
done
