#!/usr/bin/env bash
# A whole site crawled from its first page: `quorvel -crawl` with 8 jobs and 8 connections to the
# host, beside `wget2 --spider -r --max-threads=8` and `linkinator --recurse --concurrency 8`
# (npm, installed on first use into ~/.cache/quorvel-bench, never into the repository), against a
# local nginx on 127.0.0.1 serving a generated site; pages per second of each, the pages each
# requested (from nginx's access log: every command must reach every page), and quorvel's peak
# resident memory.
#
#   bench/crawl-site.sh [PAGES] [ROUNDS]     (default 5000 pages, 5 rounds)
#
# The site: / serves the first page; page i links to pages 10i+1 ... 10i+10 (so every page is at
# most five links from the first), back to the first page and to two pages elsewhere (links seen
# before), with a few kilobytes of text each; no robots.txt (a 404: every crawler may go
# everywhere). Every figure is
# a median of whole-process wall times over the rounds of one run, the commands taking turns.
set -euo pipefail
# shellcheck source=bench/bench-lib.sh
source "$(dirname "$0")/bench-lib.sh"
pages=${1:-5000}
rounds=${2:-5}
bench_init quorvel
has_crawl=$(bench_has -crawl)

# linkinator 6 runs on the Node of Debian stable (later majors want a newer one).
linkinator_version=6.3.0
linkinator_dir=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-bench/linkinator-$linkinator_version
linkinator=$linkinator_dir/node_modules/.bin/linkinator
if [ ! -x "$linkinator" ] && command -v npm >/dev/null; then
  mkdir -p "$linkinator_dir"
  (cd "$linkinator_dir" && npm install --no-audit --no-fund --ignore-scripts --prefix . \
    "linkinator@$linkinator_version" >"$work/npm.log" 2>&1) ||
    { cat "$work/npm.log" >&2; echo "Note: linkinator could not be installed" >&2; }
fi

site=$work/www
mkdir -p "$site"
python3 - "$site" "$pages" <<'EOF'
import os, sys
site, count = sys.argv[1], int(sys.argv[2])
text = ("<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 8 + "</p>\n") * 6
for i in range(count):
    links = ['<a href="/p%d.html">page %d</a>' % (c, c) for c in range(10 * i + 1, 10 * i + 11)
             if c < count]
    links.append('<a href="/p0.html">home</a>')
    links += ['<a href="p%d.html#x">again</a>' % ((i * 7919 + k) % count) for k in (1, 2)]
    body = ("<!DOCTYPE html><html><head><title>Page %d</title></head><body><h1>Page %d</h1>\n"
            "%s<ul><li>%s</li></ul></body></html>\n" % (i, i, text, "</li><li>".join(links)))
    with open(os.path.join(site, "p%d.html" % i), "w") as page:
        page.write(body)
EOF
bytes=$(du -sb "$site" | cut -f1)

port=$(bench_free_port)
# Keep-alive for the whole crawl; every request's target in the log.
bench_nginx "$port" <<EOF
  log_format targets '\$request_uri';
  access_log $work/nginx/access.log targets buffer=256k flush=1s;
  sendfile on;
  keepalive_requests 100000;
  # Pages of one size written in one second would share an ETag, which wget2 takes for one page.
  etag off;
  server { listen 127.0.0.1:$port; root $site; index p0.html; }
EOF
# The site's root: linkinator follows only what starts with the address it is given.
seed=http://127.0.0.1:$port/
echo "$pages pages, $bytes bytes, from nginx on 127.0.0.1:$port"

spider=$(mktemp -d /dev/shm/quorvel-wget2.XXXXXX 2>/dev/null || mktemp -d)
bench_on_exit "rm -rf '$spider'"
names_shown=()
commands=()
add() { names_shown+=("$1"); commands+=("$2"); }
[ "$has_crawl" -eq 1 ] &&
  add "quorvel -crawl -jobs 8 -per-host 8" \
    "$quorvel -crawl -url $seed -depth 100 -max-pages 0 -jobs 8 -per-host 8 -silent"
command -v wget2 >/dev/null &&
  add "wget2 --spider -r --max-threads=8" \
    "wget2 --spider -r -l inf --max-threads=8 -q --no-config --no-http2 -P $spider $seed"
[ -x "$linkinator" ] &&
  add "linkinator --recurse --concurrency 8" \
    "$linkinator $seed --recurse --concurrency 8 --verbosity none"

# Each command once, untimed: it must request every page, and the log tells how often.
declare -A requested distinct
for i in "${!commands[@]}"; do
  : >"$work/nginx/access.log"
  ${commands[$i]} >/dev/null 2>&1 || true  # a checker's exit status tells of broken links
  sleep 1.2  # the log's buffer is flushed every second
  distinct[$i]=$(grep -c '^/p[0-9]*\.html$' <(sort -u "$work/nginx/access.log") || true)
  requested[$i]=$(wc -l <"$work/nginx/access.log")
  [ "${distinct[$i]}" -ge "$pages" ] ||
    { echo "Error: ${names_shown[$i]}: ${distinct[$i]} of $pages pages" >&2; exit 1; }
done

echo "Measuring ($rounds rounds)..." >&2
bench_measure "$work/runs" "$rounds" "${commands[@]}"
mapfile -t median < <(bench_medians "$work/runs")

echo
echo "Median wall seconds, pages per second and requests served ($pages pages):"
for i in "${!commands[@]}"; do
  printf '  %-40s %8.3f s %8.0f pages/s %6d requests\n' "${names_shown[$i]}" "${median[$i]}" \
    "$(bench_calc "$pages / ${median[$i]}")" "${requested[$i]}"
done
if [ "$has_crawl" -eq 1 ]; then
  peak=$(bench_peak_kb 5 ${commands[0]})
  echo "  quorvel peak resident memory (median of 5 runs): $peak KB"
  echo
  for i in "${!commands[@]}"; do
    [ "$i" -eq 0 ] && continue
    ratio=$(bench_calc "round(${median[$i]} / ${median[0]}, 2)")
    # Ten times the pages per second of linkinator, the fastest peer that reads a site right;
    # at least wget2's.
    want=1
    case "${names_shown[$i]}" in linkinator*) want=10 ;; esac
    bench_goal "$(bench_calc "$ratio >= $want")" \
      "quorvel at least ${want}x ${names_shown[$i]}'s pages per second: ${ratio}x its rate"
  done
  bench_goal "$(bench_calc "${requested[0]} == $pages + 2")" \
    "quorvel requests each page once (and / and robots.txt): ${requested[0]} requests"
  echo "$bench_goals_missed goal(s) missed"
else
  echo "quorvel has no -crawl: no ratio lines"
fi
