#!/usr/bin/env bash
# Many addresses in one run: `quorvel -list URLS -silent -links -jobs 16 -per-host 16` against a
# local nginx on 127.0.0.1, beside aria2c downloading the same list with 16 downloads in flight
# and up to 16 connections to the one server (into a folder in memory, quietly); and quorvel's
# peak resident memory over the run.
#
#   bench/list-addresses.sh [PAGES] [ROUNDS]     (default 2000 pages, 5 rounds)
#
# The pages are copies of the corpus pages, each cut to 500000 bytes, in $build/address-data
# (kept for later runs, which take the first PAGES of them). nginx runs as the current user in
# the foreground with its own prefix and configuration in the scratch folder, and is stopped by
# its pid at the end. Every figure is a median of whole-process wall times over the rounds of one
# run, the two taking turns.
set -euo pipefail
# shellcheck source=bench/bench-lib.sh
source "$(dirname "$0")/bench-lib.sh"
pages=${1:-${ADDRESS_PAGES:-2000}}
rounds=${2:-5}
bench_init quorvel
has_list=$(bench_has -list)
command -v aria2c >/dev/null || { echo "Error: aria2c is required (scripts/setup.sh bench)" >&2; exit 1; }
nginx_bin=/usr/sbin/nginx
[ -x "$nginx_bin" ] || { echo "Error: nginx is required (scripts/setup.sh bench)" >&2; exit 1; }

data=$build/address-data
if [ "$(cat "$data/made" 2>/dev/null || echo 0)" -lt "$pages" ]; then
  echo "Writing $pages pages to $data..." >&2
  rm -rf "$data"
  mkdir -p "$data/www"
  python3 - tests/fixtures/corpus "$data/www" "$pages" <<'EOF'
import os, sys
corpus, www, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(n for n in os.listdir(corpus) if n.endswith(".html"))
cut = [(n, open(os.path.join(corpus, n), "rb").read(500000)) for n in names]
for i in range(count):
    name, body = cut[i % len(cut)]
    with open(os.path.join(www, "%05d-%s" % (i, name)), "wb") as page:
        page.write(body)
EOF
  echo "$pages" >"$data/made"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/tmp"
# One worker (the client needs the other core), room for every connection, keep-alive for the
# whole list, files sent from the page cache.
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type text/html;
  server { listen 127.0.0.1:$port; root $data/www; }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
bench_on_exit "kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null"
up=0
for _ in $(seq 1 100); do
  if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; then
    up=1
    break
  fi
  sleep 0.05
done
[ "$up" -eq 1 ] || { cat "$work/nginx/error.log" >&2; echo "Error: nginx did not start" >&2; exit 1; }

urls=$work/urls.list
# A shorter run takes the first pages of a larger set.
names=$work/names
(cd "$data/www" && ls) | sed -n "1,${pages}p" >"$names"
sed "s|^|http://127.0.0.1:$port/|" "$names" >"$urls"
bytes=$(bench_list_bytes "$names" "$data/www")
echo "$pages pages, $bytes bytes, from nginx on 127.0.0.1:$port"
(cd "$data/www" && xargs -a "$names" cat) >/dev/null   # the page cache warm for both

# aria2c writes every page; a folder in memory keeps the disk out of its time.
downloads=$(mktemp -d /dev/shm/quorvel-aria2.XXXXXX 2>/dev/null || mktemp -d)
bench_on_exit "rm -rf '$downloads'"
aria2="aria2c --no-conf=true -i $urls -j 16 -x 16 -s 1 -d $downloads --quiet=true \
--allow-overwrite=true --auto-file-renaming=false --file-allocation=none --summary-interval=0 \
--download-result=hide --console-log-level=error"
# Checks that it fetches every page before it is timed.
$aria2 || { echo "Error: aria2c failed on the list" >&2; exit 1; }
fetched=$(ls "$downloads" | wc -l)
[ "$fetched" -eq "$pages" ] || { echo "Error: aria2c fetched $fetched of $pages pages" >&2; exit 1; }

commands=("$aria2")
if [ "$has_list" -eq 1 ]; then
  tool="$quorvel -list $urls -silent -links -jobs 16 -per-host 16"
  $tool >/dev/null || { echo "Error: quorvel failed on the list" >&2; exit 1; }
  commands+=("$tool")
fi
echo "Measuring ($rounds rounds)..." >&2
bench_measure "$work/runs" "$rounds" "${commands[@]}"
mapfile -t median < <(bench_medians "$work/runs")

echo
echo "Median wall seconds and pages per second ($pages pages):"
rate() { printf '  %-58s %8.3f s %8.0f pages/s\n' "$1" "$2" "$(bench_calc "$pages / $2")"; }
rate "aria2c -i URLS -j 16 -x 16" "${median[0]}"
if [ "$has_list" -eq 1 ]; then
  rate "quorvel -list URLS -silent -links -jobs 16 -per-host 16" "${median[1]}"
  peak=$(bench_peak_kb 5 $tool)
  echo "  quorvel peak resident memory (median of 5 runs): $peak KB"
  echo
  ratio=$(bench_calc "round(${median[0]} / ${median[1]}, 2)")
  bench_goal "$(bench_calc "$ratio >= 1")" \
    "quorvel at least aria2c's pages per second: ${ratio}x aria2c's"
  bench_goal "$(bench_calc "$peak < 65536")" "quorvel's peak memory under 64 MB: $peak KB"
  echo "$bench_goals_missed goal(s) missed"
else
  echo "quorvel has no -list: no ratio lines"
fi
