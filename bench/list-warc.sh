#!/usr/bin/env bash
# A web archive in one run: `quorvel -warc ARCHIVE -links -silent` with one and two pages in
# flight against the floor (bench/warc_floor.c: decompress the archive member by member with
# zlib, count "<" in each response body, one thread); and the peak resident memory of quorvel
# over archives of N, 2N and 4N pages, which should not grow with the archive.
#
#   bench/list-warc.sh [PAGES] [ROUNDS]     (default 1000 pages, about 300 MB of pages; 5 rounds)
#
# The archives come from bench/warc-gen.py (corpus pages cut to 500000 bytes, a request and a
# response record each, every record its own gzip member) into $build/warc-data, kept for the
# next run. Every figure is a median of whole-process wall times over the rounds of one run, the
# commands taking turns, with the page cache warm.
set -euo pipefail
# shellcheck source=bench/bench-lib.sh
source "$(dirname "$0")/bench-lib.sh"
pages=${1:-${WARC_PAGES:-1000}}
rounds=${2:-5}
bench_init quorvel warc-floor
has_warc=$(bench_has -warc)

data=$build/warc-data
mkdir -p "$data"
quarter=$(((pages + 3) / 4))
archive() { echo "$data/corpus-$1.warc.gz"; }
for n in "$quarter" "$((quarter * 2))" "$pages"; do
  if [ ! -s "$(archive "$n")" ] || [ bench/warc-gen.py -nt "$(archive "$n")" ]; then
    echo "Writing an archive of $n pages..." >&2
    python3 bench/warc-gen.py "$(archive "$n")" --pages "$n" >&2
  fi
done
main=$(archive "$pages")
if [ "$has_warc" -eq 1 ] && [ -z "$("$quorvel" -warc "$(archive "$quarter")" -links -silent | head -n 1)" ]; then
  echo "Note: this quorvel -warc prints no links yet; its runs are left out" >&2
  has_warc=0
fi
floor=$build/bench/warc-floor
echo "Archive: $pages pages, $(du -b "$main" | cut -f1) bytes; floor: $("$floor" "$main")"

commands=("$floor $main")
if [ "$has_warc" -eq 1 ]; then
  commands+=("$quorvel -warc $main -links -silent -jobs 1" "$quorvel -warc $main -links -silent -jobs 2")
fi
echo "Measuring ($rounds rounds)..." >&2
bench_measure "$work/runs" "$rounds" "${commands[@]}"
mapfile -t median < <(bench_medians "$work/runs")

echo
echo "Median wall seconds and pages per second ($pages pages):"
rate() { printf '  %-40s %8.3f s %8.0f pages/s\n' "$1" "$2" "$(bench_calc "$pages / $2")"; }
rate "floor (warc-floor)" "${median[0]}"
if [ "$has_warc" -eq 1 ]; then
  rate "quorvel -warc -links -silent -jobs 1" "${median[1]}"
  rate "quorvel -warc -links -silent -jobs 2" "${median[2]}"
  echo
  echo "Peak resident memory of quorvel -warc -links -silent -jobs 2 (median of 5 runs):"
  declare -A peak
  for n in "$quarter" "$((quarter * 2))" "$pages"; do
    peak[$n]=$(bench_peak_kb 5 "$quorvel" -warc "$(archive "$n")" -links -silent -jobs 2)
    echo "  $n pages: ${peak[$n]} KB, $(bench_calc "round(${peak[$n]} / ${peak[$quarter]}, 2)")x that of $quarter pages"
  done
  echo
  r1=$(bench_calc "round(${median[1]} / ${median[0]}, 2)")
  r2=$(bench_calc "round(${median[2]} / ${median[0]}, 2)")
  grow=$(bench_calc "round(${peak[$pages]} / ${peak[$quarter]}, 2)")
  bench_goal "$(bench_calc "$r1 <= 2")" "-jobs 1 within 2x the floor: ${r1}x"
  bench_goal "$(bench_calc "$r2 <= 1.3")" "-jobs 2 within 1.3x the floor's one core: ${r2}x"
  bench_goal "$(bench_calc "$grow <= 1.1")" \
    "memory flat over the archive's length: $pages pages / $quarter pages = ${grow}x (at most 1.1x)"
  echo "$bench_goals_missed goal(s) missed"
else
  echo "quorvel has no -warc: no ratio lines"
fi
