#!/usr/bin/env bash
# The performance yardstick: the whole tool against the floor (bench/floor.c: read the page,
# count "<" with memchr) and against other programs that print a page's links, plus the
# micro-benchmarks, all in one run. Every figure is a ratio of medians taken in this run.
#
#   bench/compare-peers.sh [RUNS]        (default 30 runs per command and page)
#   bench/compare-peers.sh RUNS quick    (only `-links` against the floor and pup on the six pages
#                                         the start-up goals name and on an empty page: minutes;
#                                         $VEK_BENCH_BASELINE may name an older quorvel binary,
#                                         whose runs then take their turns in the same rounds)
#
#   1. `quorvel -in PAGE -silent -links` on every corpus page (cut to 500000 bytes) and on the
#      hostile pages, against the floor;
#   2. the same against pup, xmllint and hxwls;
#   3. `-text` and `-tag a,href`, writing to a pipe, against the floor;
#   4. peak resident memory of the tool and of the floor;
#   5. `-url http://127.0.0.1:PORT/PAGE -silent -links` against a local nginx, beside
#      `curl -s -o /dev/null` and `curl -s URL | pup 'a attr{href}'`;
#   6. bench-core (format engine against snprintf, one message), the system calls of 100000
#      more messages (strace: 100001 messages against 1), and bench-html's tokeniser.
#
# Commands without a shell (hyperfine -N) except in step 5, where the pipeline needs one and
# hyperfine subtracts the shell's own start. The commands that are compared take turns in rounds
# of three runs, and a ratio is one of medians over all their runs. Missing tools are installed from Debian packages
# when running as root; a peer that cannot be installed is left out. The build goes to
# $VEK_BENCH_BUILD (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
quick=0
[ "${2:-}" = quick ] && quick=1
scripts/setup.sh build bench

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
for pkg in hyperfine time python3 libbenchmark-dev pup libxml2-utils html-xml-utils curl nginx \
  strace; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    for pkg in "${need[@]}"; do
      apt-get install -y --no-install-recommends "$pkg" >/dev/null 2>&1 ||
        { apt-get update >/dev/null 2>&1 &&
          apt-get install -y --no-install-recommends "$pkg" >/dev/null 2>&1; } ||
        echo "Note: package $pkg is not available; skipping it" >&2
    done
  else
    echo "Note: not root, so missing packages stay missing: ${need[*]}" >&2
  fi
fi
for tool in hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "Error: $tool is required" >&2; exit 1; }
done

work=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

build=${VEK_BENCH_BUILD:-build-bench}
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_BENCH=ON -DVEK_TESTS=OFF &&
       cmake --build "$build" --target quorvel floor bench-html bench-core -j"$(nproc)"; } \
       >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "Error: the build failed" >&2
  exit 1
fi
quorvel=$PWD/$build/quorvel
floor=$PWD/$build/bench/floor

corpus=tests/fixtures/corpus

# ---- pages ---------------------------------------------------------------------------------
mkdir -p "$work/pages" "$work/hostile" "$work/json" "$work/rss"
for file in "$corpus"/*.html; do head -c 500000 "$file" >"$work/pages/$(basename "$file")"; done
python3 - "$work/hostile" "$work/pages" <<'EOF'
import os, sys
out, pages = sys.argv[1], sys.argv[2]
def write(name, data):
    open(os.path.join(out, name), "wb").write(data[:500000])
write("hostile-lt.html", b"<" * 500000)
write("hostile-comments.html", b"<!-- x>" * 100000)
write("hostile-anchors.html", b"<a>" * 125000)
source = "wikipedia-article.html"
if not os.path.exists(os.path.join(pages, source)):
    source = sorted(os.listdir(pages))[0]
page = open(os.path.join(pages, source), "rb").read()
write("hostile-minified.html", page.replace(b"\n", b""))
# One page for each tokenising rule a naive reading would make quadratic or let run away.
write("hostile-comment-open.html", b"<p>t<!--" + b"<!-- <a href=/x>--!>-" * 25000)
write("hostile-script-open.html", b"<script>" + b"if (a<b) s='<a href=/x>';" * 20000)
write("hostile-end-near-miss.html", b"<script>" + b"</scrip</scriptx" * 50000)
write("hostile-valueless.html", b"<a" + b" abc" * 100000 + b" href=/x>" + b"t" * 99989)
write("hostile-open-quote.html", b"<a href='/q>t" * 40000)
write("hostile-quote-in-value.html", b"<img alt=it's><a title=O'Brien href=/o>t</a>" * 12000)
write("hostile-stray-lt.html", b"< " * 125000 + b"<1<2<3<4<5<6<7<8<9<0" * 12500)
text = page.decode("utf-8", "replace")
write("hostile-utf16-le.html", "\ufeff".encode("utf-16-le") + text.encode("utf-16-le"))
write("hostile-utf16-be.html", "\ufeff".encode("utf-16-be") + text.encode("utf-16-be"))
EOF

peers=()
command -v pup >/dev/null && peers+=("pup")
command -v xmllint >/dev/null && peers+=("xmllint")
command -v hxwls >/dev/null && peers+=("hxwls")

peer_command() {  # peer page
  case "$1" in
    pup) echo "pup -f $2 'a attr{href}'" ;;
    xmllint) echo "xmllint --html --xpath '//a/@href' $2" ;;
    hxwls) echo "hxwls $2" ;;
  esac
}

# The machine is shared and its load drifts: every measurement takes turns between the commands
# it compares (rounds of three runs each, all runs kept), so a drift hits them alike.
rounds=$(((runs + 2) / 3))
measure() {  # json prefix, hyperfine options..., commands...
  local prefix=$1
  shift
  for round in $(seq 1 "$rounds"); do
    hyperfine --warmup 1 --runs 3 --style none --export-json "$prefix.$round.json" "$@" \
      >/dev/null 2>&1
  done
}
rss() {  # page: peak resident KB of the tool and of the floor, eleven runs each, in turns
  for _ in $(seq 1 11); do
    /usr/bin/time -f %M -o "$work/rss.one" "$quorvel" -in "$1" -silent -links >/dev/null 2>&1 || true
    tail -n 1 "$work/rss.one" >>"$work/rss/$(basename "$1" .html).tool"
    /usr/bin/time -f %M -o "$work/rss.one" "$floor" "$1" >/dev/null 2>&1 || true
    tail -n 1 "$work/rss.one" >>"$work/rss/$(basename "$1" .html).floor"
  done
}

# ---- quick: -links on the start-up pages ---------------------------------------------------
if [ "$quick" -eq 1 ]; then
  : >"$work/pages/empty.html"
  quick_pages=(ao3-longline-links xinhua-links wikipedia-article whatwg-parsing-rules
               github-gist-small amazon-scripts empty)
  echo "Measuring -links on ${#quick_pages[@]} pages ($runs runs each)..." >&2
  for name in "${quick_pages[@]}"; do
    page=$work/pages/$name.html
    commands=("$floor $page" "$quorvel -in $page -silent -links")
    if [ -n "${VEK_BENCH_BASELINE:-}" ]; then
      commands+=("$VEK_BENCH_BASELINE -in $page -silent -links")
    fi
    if [ "$name" != empty ] && command -v pup >/dev/null; then
      commands+=("$(peer_command pup "$page")")
    fi
    measure "$work/json/$name" -N -i --output=pipe "${commands[@]}"
  done
  python3 - "$work" "${VEK_BENCH_BASELINE:+1}" "${quick_pages[@]}" <<'EOF'
import json, os, statistics, sys
work, baseline, names = sys.argv[1], sys.argv[2] == "1", sys.argv[3:]
link_heavy = ["ao3-longline-links", "xinhua-links", "wikipedia-article", "whatwg-parsing-rules"]
missed = 0
print("| page | floor ms | -links / floor | pup / -links |" + (" baseline / floor |" if baseline else ""))
print("|------|----------|----------------|--------------|" + ("------------------|" if baseline else ""))
for name in names:
    times = []
    directory = os.path.join(work, "json")
    for f in os.listdir(directory):
        if f.startswith(name + ".") and f[len(name) + 1:-5].isdigit():
            for i, r in enumerate(json.load(open(os.path.join(directory, f)))["results"]):
                while len(times) <= i:
                    times.append([])
                times[i].extend(r["times"])
    m = [statistics.median(t) for t in times]
    ratio = m[1] / m[0]
    before = m.pop(2) / m[0] if baseline else None
    pup = m[2] / m[1] if len(m) > 2 else None
    limit = 1.2 if name == "empty" else 1.3
    missed += ratio > limit
    if name in link_heavy and pup is not None:
        missed += pup < 5.0
    print("| %s | %.2f | %.2fx (goal %.1fx) | %s |" % (name, m[0] * 1000, ratio, limit,
          ("%.1fx" % pup) if pup is not None else "-") + (" %.2fx |" % before if baseline else ""))
print("\n%d goal(s) missed (-links within 1.3x the floor, 1.2x on the empty page; pup at least"
      " 5x slower on the four link-heavy pages)" % missed)
EOF
  exit 0
fi

# ---- 1 to 4: local pages -------------------------------------------------------------------
echo "Measuring local pages ($runs runs each)..." >&2
for page in "$work"/pages/*.html "$work"/hostile/*.html; do
  name=$(basename "$page" .html)
  commands=("$floor $page" "$quorvel -in $page -silent -links" "$quorvel -in $page -silent -text"
            "$quorvel -in $page -silent -tag a,href")
  case "$name" in
    hostile-*) ;;
    *) for peer in "${peers[@]}"; do commands+=("$(peer_command "$peer" "$page")"); done ;;
  esac
  # Peers may exit non-zero on malformed pages; every output goes through a pipe and is dropped.
  measure "$work/json/$name" -N -i --output=pipe "${commands[@]}"
  rss "$page"
done

# ---- 5: pages by URL from nginx -------------------------------------------------------------
url_done=0
if command -v nginx >/dev/null || [ -x /usr/sbin/nginx ]; then
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/nginx/tmp"
  cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type text/html;
  server { listen 127.0.0.1:$port; root $work/pages; }
}
EOF
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
    sleep 0.05
  done
  if command -v curl >/dev/null && curl -s -o /dev/null "http://127.0.0.1:$port/"; then
    echo "Measuring pages by URL..." >&2
    mkdir -p "$work/url"
    for page in "$work"/pages/*.html; do
      name=$(basename "$page" .html)
      url="http://127.0.0.1:$port/$name.html"
      commands=("curl -s -o /dev/null $url" "$quorvel -url $url -silent -links")
      command -v pup >/dev/null && commands+=("curl -s $url | pup 'a attr{href}'")
      measure "$work/url/$name" -i --output=pipe "${commands[@]}"
    done
    url_done=1
  fi
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
fi

# ---- 6: micro-benchmarks --------------------------------------------------------------------
echo "Running the micro-benchmarks..." >&2
"$build/bench/bench-core" --benchmark_min_time=0.5 --benchmark_format=json \
  >"$work/core.json" 2>/dev/null
"$build/bench/bench-html" --benchmark_filter='^tokenise/' --benchmark_min_time=0.3 \
  --benchmark_format=json >"$work/tokenise.json" 2>/dev/null
calls=0
if command -v strace >/dev/null; then
  for n in 1 100001; do
    strace -f -c -o "$work/strace.$n" "$build/bench/bench-core" --messages "$n" >/dev/null
  done
  calls=1
fi

python3 - "$work" "$url_done" "$calls" "${peers[@]}" <<'EOF'
import json, os, statistics, sys
work, url_done, calls, peers = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1", sys.argv[4:]
link_heavy = ["ao3-longline-links", "xinhua-links", "wikipedia-article", "whatwg-parsing-rules"]
failures = []

def table(header, rows):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    print()

def medians(prefix):
    """Per command, the median of its runs over every round."""
    directory, stem = os.path.split(prefix)
    times = []
    for f in os.listdir(directory):
        if f.startswith(stem + ".") and f.endswith(".json") and f[len(stem) + 1:-5].isdigit():
            for i, r in enumerate(json.load(open(os.path.join(directory, f)))["results"]):
                while len(times) <= i:
                    times.append([])
                times[i].extend(r["times"])
    return [statistics.median(t) for t in times]

def rss(name, who):
    values = [int(v) for v in open(os.path.join(work, "rss", name + "." + who)).read().split()]
    return int(statistics.median(values))

def check(ok, text):
    print(("PASS  " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)

names = sorted({f.split(".")[0] for f in os.listdir(os.path.join(work, "json"))})
corpus = [n for n in names if not n.startswith("hostile-")]
hostile = [n for n in names if n.startswith("hostile-")]

print("Local pages: median milliseconds of the floor, every other column as a ratio to it.")
print("Output goes to a pipe. Peak memory: median of eleven runs, tool/floor.\n")
header = ["page", "floor ms", "-links", "-text", "-tag a,href"] + peers + \
         ["fastest peer / -links", "peak KB tool/floor"]
rows = []
worst = {"links": 0.0, "text": 0.0, "tag": 0.0, "hostile": 0.0, "rss": 0.0}
peer_margin = []
for name in corpus + hostile:
    m = medians(os.path.join(work, "json", name))
    floor, links, text, tag, others = m[0], m[1], m[2], m[3], m[4:]
    fastest = min(others) if others else None
    t, f = rss(name, "tool"), rss(name, "floor")
    if name in hostile:
        worst["hostile"] = max(worst["hostile"], links / floor)
    else:
        worst["links"] = max(worst["links"], links / floor)
        worst["rss"] = max(worst["rss"], t / f)
        worst["text"] = max(worst["text"], text / floor)
        worst["tag"] = max(worst["tag"], tag / floor)
        if name in link_heavy and fastest is not None:
            peer_margin.append((fastest / links, name))
    rows.append([name, "%.2f" % (floor * 1000), "%.2fx" % (links / floor),
                 "%.2fx" % (text / floor), "%.2fx" % (tag / floor)] +
                ["%.2fx" % (o / floor) for o in others] +
                [("%.1fx" % (fastest / links)) if fastest else "-",
                 "%d/%d = %.2fx" % (t, f, t / f)])
    # hostile pages have no peer columns
    if len(others) < len(peers):
        rows[-1][5:5] = ["-"] * (len(peers) - len(others))
table(header, rows)

if url_done:
    print("Pages by URL from a local nginx: median milliseconds (the shell's start subtracted).\n")
    rows = []
    worst_curl, least_pipeline = 0.0, None
    for name in corpus:
        m = medians(os.path.join(work, "url", name))
        curl, tool = m[0], m[1]
        pipeline = m[2] if len(m) > 2 else None
        worst_curl = max(worst_curl, tool / curl)
        if pipeline is not None:
            margin = pipeline / tool
            least_pipeline = margin if least_pipeline is None else min(least_pipeline, margin)
        rows.append([name, "%.2f" % (curl * 1000), "%.2f" % (tool * 1000),
                     "%.2fx" % (tool / curl),
                     ("%.2f" % (pipeline * 1000)) if pipeline else "-",
                     ("%.1fx" % (pipeline / tool)) if pipeline else "-"])
    table(["page", "curl -o /dev/null ms", "quorvel -url ms", "quorvel/curl",
           "curl piped to pup ms", "that / quorvel"], rows)

core = {b["name"]: b for b in json.load(open(os.path.join(work, "core.json")))["benchmarks"]}
print("Micro-benchmarks (CPU ns per call):\n")
rows = []
worst_format = 0.0
for conversion in ["%d", "%s", "%08X", "%.2f"]:
    vek = core["format/%s/vek" % conversion]["cpu_time"]
    libc = core["format/%s/snprintf" % conversion]["cpu_time"]
    worst_format = max(worst_format, vek / libc)
    rows.append(["format \"%s\"" % conversion, "%.1f" % vek, "%.1f" % libc, "%.2fx" % (vek / libc)])
rows.append(["message, gathered", "%.1f" % core["message/gathered"]["cpu_time"], "-", "-"])
rows.append(["message, one write each", "%.1f" % core["message/one-write-each"]["cpu_time"],
             "-", "-"])
table(["benchmark", "vek ns", "snprintf ns", "vek/snprintf"], rows)

other_calls = None
if calls:
    def count(n):
        total, writes = 0, 0
        for line in open(os.path.join(work, "strace.%d" % n)):
            parts = line.split()
            if len(parts) >= 5 and parts[-1] not in ("syscall", "total") and parts[0][0].isdigit():
                number = int(parts[3])
                total += number
                if parts[-1] == "write":
                    writes += number
        return total, writes
    # Against a run of one message, which pays for creating the debug lock once.
    base_total, base_writes = count(1)
    all_total, all_writes = count(100001)
    writes = all_writes - base_writes
    other_calls = (all_total - base_total) - writes
    print("100000 more messages: %d more writes, %d other system calls\n" % (writes, other_calls))

tokenise = json.load(open(os.path.join(work, "tokenise.json")))["benchmarks"]
rows = [[b["name"].split("/", 1)[1], "%.2f" % (b["bytes_per_second"] / 1e9)] for b in tokenise]
slowest = min(tokenise, key=lambda b: b["bytes_per_second"])
table(["tokenise page", "GB/s"], rows)

print("Targets:")
check(worst["links"] <= 1.5, "1. -links within 1.5x the floor on every corpus page (worst %.2fx)"
      % worst["links"])
check(worst["hostile"] <= 2.0, "1. -links within 2x the floor on the hostile pages (worst %.2fx)"
      % worst["hostile"])
if peer_margin:
    least = min(peer_margin)
    check(least[0] >= 5.0, "2. at least 5x faster than the fastest peer on the link-heavy pages "
          "(least %.1fx, %s)" % least)
check(max(worst["text"], worst["tag"]) <= 2.0,
      "3. -text and -tag a,href within 2x the floor (worst %.2fx / %.2fx)"
      % (worst["text"], worst["tag"]))
check(worst["rss"] <= 1.5, "4. peak memory within 1.5x the floor's (worst %.2fx)" % worst["rss"])
if url_done:
    check(worst_curl <= 1.3, "5. -url within 1.3x curl -o /dev/null (worst %.2fx)" % worst_curl)
    if least_pipeline is not None:
        check(least_pipeline >= 3.0, "5. at least 3x faster than curl | pup (least %.1fx)"
              % least_pipeline)
else:
    check(False, "5. pages by URL: nginx or curl is missing")
check(worst_format <= 1.5, "6. format engine within 1.5x snprintf (worst %.2fx)" % worst_format)
if other_calls is not None:
    check(other_calls == 0, "6. one message makes no system call besides the write "
          "(%d others in 100000 messages)" % other_calls)
check(slowest["bytes_per_second"] >= 1e9, "6. tokenising at 1 GB/s or more (slowest %.2f GB/s, %s)"
      % (slowest["bytes_per_second"] / 1e9, slowest["name"].split("/", 1)[1]))
print("\n%d target(s) missed" % len(failures))
EOF
