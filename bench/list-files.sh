#!/usr/bin/env bash
# Many local pages in one run: `quorvel -list LIST -silent -links` with one and two pages in
# flight, against the floor (bench/list_floor.c: read every listed file, count "<" with memchr,
# one process) and against other programs that print the links of many files (hxwls and pup take
# one file a process, so xargs starts one each; xmllint takes many).
#
#   bench/list-files.sh [PAGES] [ROUNDS]     (default 10000 pages, 5 rounds)
#
# The pages are copies of the corpus pages, each cut to 500000 bytes, in $build/list-data (kept
# for later runs, which take the first PAGES of them; remove it to free the space). Every figure
# is a median of whole-process wall times over the rounds of one run, the commands taking turns,
# with the page cache warm. Each peer runs $LIST_PEER_RUNS times (default 1; 0 leaves them out):
# at tens of milliseconds a page they take minutes. $LIST_BASELINE names another quorvel binary
# (an older build) whose two runs take their turns in the same rounds, for a before and after.
set -euo pipefail
# shellcheck source=bench/bench-lib.sh
source "$(dirname "$0")/bench-lib.sh"
pages=${1:-${LIST_PAGES:-10000}}
rounds=${2:-5}
peer_runs=${LIST_PEER_RUNS:-1}
bench_init quorvel list-floor
has_list=$(bench_has -list)

data=$build/list-data
if [ "$(cat "$data/made" 2>/dev/null || echo 0)" -lt "$pages" ]; then
  echo "Writing $pages pages to $data..." >&2
  rm -rf "$data"
  mkdir -p "$data/pages"
  python3 - tests/fixtures/corpus "$data" "$pages" <<'EOF'
import os, sys
corpus, data, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(n for n in os.listdir(corpus) if n.endswith(".html"))
cut = [(n, open(os.path.join(corpus, n), "rb").read(500000)) for n in names]
with open(os.path.join(data, "pages.list"), "w") as listing:
    for i in range(count):
        name, body = cut[i % len(cut)]
        path = os.path.join(data, "pages", "%05d-%s" % (i, name))
        with open(path, "wb") as page:   # a real copy: every page its own file
            page.write(body)
        listing.write(path + "\n")
EOF
  echo "$pages" >"$data/made"
fi
# A shorter run takes the first pages of a larger set.
list=$work/pages.list
head -n "$pages" "$data/pages.list" >"$list"
bytes=$(bench_list_bytes "$list")
echo "$pages pages, $bytes bytes, listed in $list"

floor=$build/bench/list-floor
"$floor" "$list" >/dev/null   # the page cache warm for everyone

# The same links: what each program prints for one copy of every corpus page.
sample=$work/sample.list
head -n "$(ls tests/fixtures/corpus/*.html | wc -l)" "$list" >"$sample"
declare -A peer=(
  [hxwls]="xargs -a $list -n 1 hxwls"
  [xmllint]="xargs -a $list xmllint --html --xpath //a/@href"
  [pup]="xargs -a $list -n 1 pup 'a attr{href}' -f"
)
peers=()
if [ "$peer_runs" -gt 0 ]; then
  for name in hxwls xmllint pup; do command -v "$name" >/dev/null && peers+=("$name"); done
fi
echo "Links printed for one copy of each corpus page:"
for name in "${peers[@]}"; do
  printf '  %-8s %s\n' "$name" "$(eval "${peer[$name]/$list/$sample}" 2>/dev/null | wc -l)"
done
if [ "$has_list" -eq 1 ]; then
  printf '  %-8s %s\n' quorvel "$("$quorvel" -list "$sample" -silent -links -jobs 1 | wc -l)"
fi

commands=("$floor $list")
if [ "$has_list" -eq 1 ]; then
  commands+=("$quorvel -list $list -silent -links -jobs 1" "$quorvel -list $list -silent -links -jobs 2")
fi
baseline=${LIST_BASELINE:-}
if [ -n "$baseline" ]; then
  commands+=("$baseline -list $list -silent -links -jobs 1" "$baseline -list $list -silent -links -jobs 2")
fi
echo "Measuring the floor and quorvel ($rounds rounds)..." >&2
bench_measure "$work/own" "$rounds" "${commands[@]}"
mapfile -t own < <(bench_medians "$work/own")
peer_commands=()
for name in "${peers[@]}"; do peer_commands+=("${peer[$name]}"); done
if [ "${#peers[@]}" -gt 0 ]; then
  echo "Measuring the peers (${peers[*]}, $peer_runs round(s))..." >&2
  bench_measure "$work/peers" "$peer_runs" "${peer_commands[@]}"
  mapfile -t others < <(bench_medians "$work/peers")
fi

echo
echo "Median wall seconds and pages per second ($pages pages):"
rate() { printf '  %-44s %9.3f s %10.0f pages/s\n' "$1" "$2" "$(bench_calc "$pages / $2")"; }
rate "floor (list-floor)" "${own[0]}"
if [ "$has_list" -eq 1 ]; then
  rate "quorvel -list -silent -links -jobs 1" "${own[1]}"
  rate "quorvel -list -silent -links -jobs 2" "${own[2]}"
fi
if [ -n "$baseline" ]; then
  at=$((has_list == 1 ? 3 : 1))
  rate "baseline -jobs 1 ($(bench_calc "round(${own[$at]} / ${own[0]}, 2)")x the floor)" "${own[$at]}"
  rate "baseline -jobs 2 ($(bench_calc "round(${own[$at + 1]} / ${own[0]}, 2)")x the floor)" \
    "${own[$at + 1]}"
fi
fastest=
for i in "${!peers[@]}"; do
  rate "${peers[$i]} via xargs" "${others[$i]}"
  if [ -z "$fastest" ] || [ "$(bench_calc "${others[$i]} < $fastest")" = True ]; then
    fastest=${others[$i]}
    fastest_name=${peers[$i]}
  fi
done

echo
if [ "$has_list" -eq 1 ]; then
  r1=$(bench_calc "round(${own[1]} / ${own[0]}, 2)")
  r2=$(bench_calc "round(${own[2]} / ${own[0]}, 2)")
  bench_goal "$(bench_calc "$r1 <= 3")" "-jobs 1 within 3x the floor: ${r1}x"
  bench_goal "$(bench_calc "$r2 <= 1.6")" "-jobs 2 within 1.6x the floor: ${r2}x"
  if [ -n "$fastest" ]; then
    rp=$(bench_calc "round($fastest / ${own[2]}, 1)")
    bench_goal "$(bench_calc "$rp >= 10")" \
      "the fastest peer ($fastest_name) at least 10x slower than -jobs 2: ${rp}x"
  fi
  echo "$bench_goals_missed goal(s) missed"
else
  echo "quorvel has no -list: no ratio lines"
fi
