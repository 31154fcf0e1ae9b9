#!/usr/bin/env bash
# A whole site's links checked from its first page: `quorvel -crawl -check` with 8 jobs beside
# `linkinator --recurse --concurrency 8` and `blc -ro` (npm, installed on first use into
# ~/.cache/quorvel-bench, never into the repository) and `linkchecker` (Debian, scripts/setup.sh
# bench), against a local nginx on 127.0.0.1 serving a generated site with broken links planted.
# For each: pages per second, peak resident memory, how many of the planted broken (page, link)
# pairs it reported, and how many other pairs it reported.
#
#   bench/check-site.sh [PAGES] [ROUNDS]     (default 2000 pages, 3 rounds)
#
# With CHECK_SITE_KEEP=DIR the planted pairs and each command's output and pairs are copied
# there, to see what a checker missed or added.
#
# The site: / serves the first page; page i links to pages 10i+1 ... 10i+10, back to the first
# page and to two pages elsewhere by a fragment that exists, and shows an image that exists. Every
# 20th page (from the 10th) holds one broken link, the kinds taking turns: a missing page (404), a
# missing image (404), a loopback port that refuses, a fragment the target page lacks, and a
# redirect loop. Every 50th page links into /private/, which robots.txt disallows: a missing page
# there is no broken link to report (a checker that obeys robots.txt never asks for it). Every
# figure is a median of whole-process wall times over the rounds of one run, the commands taking
# turns.
set -euo pipefail
# shellcheck source=bench/bench-lib.sh
source "$(dirname "$0")/bench-lib.sh"
pages=${1:-2000}
rounds=${2:-3}
bench_init quorvel
has_check=$(bench_has -check-scope)

# npm peers, each pinned and kept in its own folder of the cache.
npm_peer() {  # package version -> the folder of its node_modules/.bin
  local dir=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-bench/$1-$2
  if [ ! -d "$dir/node_modules/.bin" ] && command -v npm >/dev/null; then
    mkdir -p "$dir"
    (cd "$dir" && npm install --no-audit --no-fund --ignore-scripts --prefix . "$1@$2" \
      >"$work/npm-$1.log" 2>&1) ||
      { cat "$work/npm-$1.log" >&2; echo "Note: $1 could not be installed" >&2; }
  fi
  echo "$dir/node_modules/.bin"
}
# linkinator 6 runs on the Node of Debian stable (later majors want a newer one).
linkinator=$(npm_peer linkinator 6.3.0)/linkinator
blc=$(npm_peer broken-link-checker 0.7.8)/blc

refused=$(bench_free_port)
port=$(bench_free_port)
base=http://127.0.0.1:$port
site=$work/www
mkdir -p "$site/img"
# Writes the site and the planted pairs ("PAGE<TAB>LINK", absolute) into expected.txt.
python3 - "$site" "$pages" "$base" "$refused" >"$work/expected.txt" <<'EOF'
import os, sys
site, count, base, refused = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
text = ("<p>" + "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 8 + "</p>\n") * 6
with open(os.path.join(site, "robots.txt"), "w") as robots:
    robots.write("User-agent: *\nDisallow: /private/\n")
with open(os.path.join(site, "img", "ok.png"), "wb") as image:
    image.write(b"\x89PNG\r\n\x1a\n")
for i in range(count):
    links = ['<a href="/p%d.html">page %d</a>' % (c, c) for c in range(10 * i + 1, 10 * i + 11)
             if c < count]
    links.append('<a href="/p0.html">home</a>')
    links += ['<a href="p%d.html#top">again</a>' % ((i * 7919 + k) % count) for k in (1, 2)]
    page = "%s/p%d.html" % (base, i)
    extra = '<img src="/img/ok.png" alt="ok">'
    if i % 20 == 10:
        kind = (i // 20) % 5
        broken = ["/missing-%d.html" % i, "/img/missing-%d.png" % i,
                  "http://127.0.0.1:%s/r%d" % (refused, i), "/p%d.html#no-such-part" % (i // 2),
                  "/loop-%d" % i][kind]
        tag = '<img src="%s" alt="x">' if kind == 1 else '<a href="%s">broken</a>'
        extra += tag % broken
        print("%s\t%s" % (page, broken if broken.startswith("http") else base + broken))
    if i % 50 == 25:
        extra += '<a href="/private/gone-%d.html">private</a>' % i
    body = ("<!DOCTYPE html><html><head><title>Page %d</title></head><body>"
            "<h1 id=\"top\">Page %d</h1>\n%s<ul><li>%s</li></ul>%s</body></html>\n"
            % (i, i, text, "</li><li>".join(links), extra))
    with open(os.path.join(site, "p%d.html" % i), "w") as out:
        out.write(body)
EOF
planted=$(wc -l <"$work/expected.txt")
bytes=$(du -sb "$site" | cut -f1)

# Keep-alive for the whole run; every request's method and target in the log.
bench_nginx "$port" <<EOF
  log_format targets '\$request_method \$request_uri';
  access_log $work/nginx/access.log targets buffer=256k flush=1s;
  sendfile on;
  keepalive_requests 100000;
  types { text/html html; image/png png; text/plain txt; }
  etag off;
  server {
    listen 127.0.0.1:$port;
    root $site;
    index p0.html;
    add_header LinkChecker allowed;
    location ~ ^/loop- { return 302 \$uri; }
  }
EOF
# The site's root: linkinator follows only what starts with the address it is given.
seed=$base/
echo "$pages pages, $bytes bytes, $planted broken links planted, from nginx on 127.0.0.1:$port"

# Each checker's report, brought to "PAGE<TAB>LINK" lines (the page "/" is the first page).
pairs_quorvel() { cut -f1,2; }
pairs_linkinator() {  # CSV: url,status,state,parent,failureDetails
  python3 -c '
import csv, sys
for row in csv.DictReader(sys.stdin):
    if row.get("state") == "BROKEN":
        print("%s\t%s" % (row["parent"], row["url"]))'
}
pairs_blc() {  # "Getting links from: PAGE", then "├─BROKEN─ LINK (REASON)" lines
  awk '/Getting links from:/ { page = $NF } /BROKEN/ { for (i = 1; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print page "\t" $i; break } }'
}
pairs_linkchecker() {  # CSV with ';' after '#' comment lines: urlname;parentname;...;valid;...
  # A missing anchor is a warning of a valid URL there; the link as written keeps its fragment.
  python3 -c '
import csv, sys, urllib.parse
rows = csv.reader((l for l in sys.stdin if not l.startswith("#")), delimiter=";")
head = next(rows, None)
if head:
    at = {name: i for i, name in enumerate(head)}
    for r in rows:
        if len(r) != len(head) or not r[at["parentname"]]:
            continue
        if r[at["valid"]] == "False" or "nchor" in r[at["warningstring"]]:
            link = urllib.parse.urljoin(r[at["parentname"]], r[at["urlname"]])
            print("%s\t%s" % (r[at["parentname"]], link))'
}

# linkchecker asks a host for at most 10 requests a second unless the server answers with a
# LinkChecker header (nginx sends one): lifted, as every other command has no such limit.
cat >"$work/linkcheckerrc" <<'EOF'
[checking]
maxrequestspersecond=100000
[filtering]
checkextern=1
[AnchorCheck]
EOF
names_shown=()
commands=()
parsers=()
add() { names_shown+=("$1"); commands+=("$2"); parsers+=("$3"); }
[ "$has_check" -eq 1 ] &&
  add "quorvel -crawl -check -jobs 8" \
    "$quorvel -crawl -check -url $seed -depth 100 -max-pages 0 -jobs 8 -per-host 8 -timeout 10 -silent" \
    pairs_quorvel
[ -x "$linkinator" ] &&
  add "linkinator --recurse --concurrency 8" \
    "$linkinator $seed --recurse --concurrency 8 --format csv" pairs_linkinator
[ -x "$blc" ] &&
  add "blc -ro" "$blc $seed -ro" pairs_blc
command -v linkchecker >/dev/null &&
  add "linkchecker -t 8" \
    "linkchecker -f $work/linkcheckerrc -t 8 -r -1 -o csv --no-status --check-extern $seed" \
    pairs_linkchecker

# Each command once, untimed: what it reported against the planted pairs, and what nginx saw.
# "/" and "/p0.html" are one page to every count, and a page is named without the fragment of
# the link a checker first reached it by.
normalize() { sed -e 's/^\([^\t#]*\)#[^\t]*\t/\1\t/' -e "s#^$seed\t#$base/p0.html\t#" | sort -u; }
sort -u "$work/expected.txt" >"$work/expected.sorted"
declare -A found extra requested private
for i in "${!commands[@]}"; do
  : >"$work/nginx/access.log"
  ${commands[$i]} >"$work/out.$i" 2>"$work/err.$i" || true  # broken links make the status 1
  sleep 1.2  # the log's buffer is flushed every second
  "${parsers[$i]}" <"$work/out.$i" | normalize >"$work/pairs.$i"
  found[$i]=$(comm -12 "$work/expected.sorted" "$work/pairs.$i" | wc -l)
  extra[$i]=$(comm -13 "$work/expected.sorted" "$work/pairs.$i" | wc -l)
  requested[$i]=$(wc -l <"$work/nginx/access.log")
  private[$i]=$(grep -c ' /private/' "$work/nginx/access.log" || true)
  [ -n "${CHECK_SITE_KEEP:-}" ] && mkdir -p "$CHECK_SITE_KEEP" &&
    cp "$work/expected.sorted" "$work/out.$i" "$work/err.$i" "$work/pairs.$i" "$CHECK_SITE_KEEP/"
  distinct=$(grep -c '^GET /p[0-9]*\.html$' <(sort -u "$work/nginx/access.log") || true)
  [ "$distinct" -ge "$pages" ] ||
    echo "Note: ${names_shown[$i]} read $distinct of $pages pages" >&2
done

echo "Measuring ($rounds rounds)..." >&2
bench_measure "$work/runs" "$rounds" "${commands[@]}"
mapfile -t median < <(bench_medians "$work/runs")

echo
echo "Median wall seconds, pages per second, peak memory, planted pairs found (of $planted),"
echo "other pairs reported, requests served and requests into /private/ ($pages pages):"
declare -A peak
for i in "${!commands[@]}"; do
  peak[$i]=$(bench_peak_kb 3 ${commands[$i]})
  printf '  %-38s %8.3f s %7.0f pages/s %8d KB %4d found %4d other %6d req %3d private\n' \
    "${names_shown[$i]}" "${median[$i]}" "$(bench_calc "$pages / ${median[$i]}")" "${peak[$i]}" \
    "${found[$i]}" "${extra[$i]}" "${requested[$i]}" "${private[$i]}"
done
if [ "$has_check" -eq 1 ]; then
  echo
  for i in "${!commands[@]}"; do
    [ "${names_shown[$i]}" = "linkinator --recurse --concurrency 8" ] || continue
    ratio=$(bench_calc "round(${median[$i]} / ${median[0]}, 2)")
    bench_goal "$(bench_calc "$ratio >= 10")" \
      "quorvel at least 10x linkinator's pages per second: ${ratio}x its rate"
  done
  bench_goal "$(bench_calc "${found[0]} == $planted and ${extra[0]} == 0")" \
    "quorvel reports every planted broken link and nothing else: ${found[0]} of $planted, ${extra[0]} other"
  bench_goal "$(bench_calc "${private[0]} == 0")" \
    "quorvel asks nothing robots.txt disallows: ${private[0]} requests into /private/"
  echo "$bench_goals_missed goal(s) missed"
else
  echo "quorvel has no -check-scope: no goal lines"
fi
