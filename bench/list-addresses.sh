#!/usr/bin/env bash
# Many addresses in one run: `quorvel -list URLS -silent -links -jobs 16` with -per-host 16 and
# with the default 2, over http and over https (a throw-away CA made for the run), against a local
# nginx on 127.0.0.1, beside aria2c (and wget2 when installed) downloading the same list with 16
# downloads in flight (into a folder in memory, quietly); the connections each command opened,
# counted from nginx's access log ($connection); and quorvel's peak resident memory.
#
#   bench/list-addresses.sh [PAGES] [ROUNDS]     (default 2000 pages, 5 rounds)
#   QUORVEL_BEFORE=/path/to/quorvel bench/...    (also times another build, taking turns)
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

port=$(bench_free_port)
tls_port=$(bench_free_port)
# A throw-away CA and a certificate for 127.0.0.1 signed by it, for this run only.
pki=$work/pki
mkdir -p "$pki"
{
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 2 \
    -subj /CN=quorvel-bench-ca
  openssl req -newkey rsa:2048 -nodes -keyout "$pki/server.key" -out "$pki/server.csr" \
    -subj /CN=127.0.0.1
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$pki/ext"
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
    -CAcreateserial -out "$pki/server.pem" -days 2 -extfile "$pki/ext"
} >"$work/pki.log" 2>&1 || { cat "$work/pki.log" >&2; echo "Error: openssl failed" >&2; exit 1; }
# Room for every connection, keep-alive for the whole list, files sent from the page cache;
# each connection's serial number in the log.
bench_nginx "$port" <<EOF
  log_format connections '\$connection';
  access_log $work/nginx/access.log connections buffer=256k flush=1s;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$port; root $data/www; }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server.key;
    root $data/www;
  }
EOF

urls=$work/urls.list
tls_urls=$work/tls-urls.list
# A shorter run takes the first pages of a larger set.
names=$work/names
(cd "$data/www" && ls) | sed -n "1,${pages}p" >"$names"
sed "s|^|http://127.0.0.1:$port/|" "$names" >"$urls"
sed "s|^|https://127.0.0.1:$tls_port/|" "$names" >"$tls_urls"
bytes=$(bench_list_bytes "$names" "$data/www")
echo "$pages pages, $bytes bytes, from nginx on 127.0.0.1:$port"
(cd "$data/www" && xargs -a "$names" cat) >/dev/null   # the page cache warm for both

# aria2c writes every page; a folder in memory keeps the disk out of its time.
downloads=$(mktemp -d /dev/shm/quorvel-aria2.XXXXXX 2>/dev/null || mktemp -d)
bench_on_exit "rm -rf '$downloads'"
aria2() {
  echo "aria2c --no-conf=true -i $1 -j 16 -x 16 -s 1 -d $downloads --quiet=true \
--allow-overwrite=true --auto-file-renaming=false --file-allocation=none --summary-interval=0 \
--download-result=hide --console-log-level=error --ca-certificate=$pki/ca.pem"
}
wget2_command() {
  echo "wget2 --no-http2 --max-threads=16 -q -i $1 -P $downloads --no-config \
--ca-certificate=$pki/ca.pem"
}

# name command: the command's name and words, for the tables; the runs happen below.
names_shown=()
commands=()
add() { names_shown+=("$1"); commands+=("$2"); }
for scheme in http https; do
  list=$urls
  [ "$scheme" = https ] && list=$tls_urls
  add "aria2c -j 16 -x 16 ($scheme)" "$(aria2 "$list")"
  command -v wget2 >/dev/null && add "wget2 --max-threads=16 ($scheme)" "$(wget2_command "$list")"
  if [ "$has_list" -eq 1 ]; then
    for bound in 16 2; do
      add "quorvel -jobs 16 -per-host $bound ($scheme)" \
        "$quorvel -list $list -silent -links -jobs 16 -per-host $bound -cacert $pki/ca.pem"
      [ -n "${QUORVEL_BEFORE:-}" ] && add "before: quorvel -jobs 16 -per-host $bound ($scheme)" \
        "$QUORVEL_BEFORE -list $list -silent -links -jobs 16 -per-host $bound -cacert $pki/ca.pem"
    done
  fi
done

# Each command once, untimed: it must fetch every page, and the log tells its connections.
declare -A connections
for i in "${!commands[@]}"; do
  rm -rf "${downloads:?}"/*
  : >"$work/nginx/access.log"
  ${commands[$i]} >/dev/null || { echo "Error: ${names_shown[$i]} failed" >&2; exit 1; }
  sleep 1.2  # the log's buffer is flushed every second
  served=$(wc -l <"$work/nginx/access.log")
  [ "$served" -ge "$pages" ] || { echo "Error: ${names_shown[$i]}: $served of $pages" >&2; exit 1; }
  connections[$i]=$(sort -u "$work/nginx/access.log" | wc -l)
done

echo "Measuring ($rounds rounds)..." >&2
bench_measure "$work/runs" "$rounds" "${commands[@]}"
mapfile -t median < <(bench_medians "$work/runs")

echo
echo "Median wall seconds, pages per second and connections opened ($pages pages):"
for i in "${!commands[@]}"; do
  printf '  %-50s %8.3f s %8.0f pages/s %6d connections\n' "${names_shown[$i]}" "${median[$i]}" \
    "$(bench_calc "$pages / ${median[$i]}")" "${connections[$i]}"
done
if [ "$has_list" -eq 1 ]; then
  tool="$quorvel -list $tls_urls -silent -links -jobs 16 -per-host 16 -cacert $pki/ca.pem"
  peak=$(bench_peak_kb 5 $tool)
  echo "  quorvel peak resident memory, https, -per-host 16 (median of 5 runs): $peak KB"
  echo
  # The index of a command by its shown name.
  at() {
    local i
    for i in "${!names_shown[@]}"; do [ "${names_shown[$i]}" != "$1" ] || echo "$i"; done
  }
  for scheme in http https; do
    q=$(at "quorvel -jobs 16 -per-host 16 ($scheme)")
    a=$(at "aria2c -j 16 -x 16 ($scheme)")
    ratio=$(bench_calc "round(${median[$a]} / ${median[$q]}, 2)")
    bench_goal "$(bench_calc "$ratio >= 1")" \
      "$scheme: quorvel at least aria2c's pages per second: ${ratio}x aria2c's"
    w=$(at "wget2 --max-threads=16 ($scheme)")
    if [ -n "$w" ]; then
      ratio=$(bench_calc "round(${median[$w]} / ${median[$q]}, 2)")
      bench_goal "$(bench_calc "$ratio >= 1")" \
        "$scheme: quorvel at least wget2's pages per second: ${ratio}x wget2's"
    fi
    bench_goal "$(bench_calc "${connections[$q]} <= 16")" \
      "$scheme: at most 16 connections with -per-host 16: ${connections[$q]}"
    q2=$(at "quorvel -jobs 16 -per-host 2 ($scheme)")
    bench_goal "$(bench_calc "${connections[$q2]} <= 2")" \
      "$scheme: at most 2 connections with -per-host 2: ${connections[$q2]}"
  done
  bench_goal "$(bench_calc "$peak < 65536")" "quorvel's peak memory under 64 MB: $peak KB"
  echo "$bench_goals_missed goal(s) missed"
else
  echo "quorvel has no -list: no ratio lines"
fi
