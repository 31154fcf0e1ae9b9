# Shared by the benchmarks of many pages in one run (list-files.sh, list-addresses.sh,
# list-warc.sh, crawl-site.sh, check-site.sh): packages and the release build, whole-process
# timing with the commands taking turns, medians, peak memory, nginx, and the printed goal lines.
# Sourced, never run.

# Installs what the benchmarks need, builds the given targets into $VEK_BENCH_BUILD (default
# build-bench) and sets: build (its path), quorvel and work (a scratch folder removed at exit).
bench_init() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
  scripts/setup.sh build bench
  for tool in hyperfine python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "Error: $tool is required" >&2; exit 1; }
  done
  build=$PWD/${VEK_BENCH_BUILD:-build-bench}
  work=$(mktemp -d)
  bench_cleanups=("rm -rf '$work'")
  trap bench_cleanup EXIT
  if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_BENCH=ON -DVEK_TESTS=OFF &&
         cmake --build "$build" --target "$@" -j"$(nproc)"; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "Error: the build failed" >&2
    exit 1
  fi
  quorvel=$build/quorvel
  echo "Machine: $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
}

# option: prints 1 when this quorvel has the option, else 0 (and a note: its runs are left out).
bench_has() {
  if "$quorvel" -help 2>&1 | grep -q -- "^ *$1 "; then
    echo 1
  else
    echo "Note: this quorvel has no $1 yet; its runs are left out" >&2
    echo 0
  fi
}

# A free TCP port on 127.0.0.1.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# port: starts nginx as the current user in the foreground with one worker (the clients need the
# other core) and its prefix in $work/nginx, stopped at exit, and waits until the port answers.
# Standard input gives the lines of the configuration's http block after the shared ones (log
# format, servers).
bench_nginx() {
  local port=$1 up=0 nginx_bin=/usr/sbin/nginx
  [ -x "$nginx_bin" ] || { echo "Error: nginx is required (scripts/setup.sh bench)" >&2; exit 1; }
  mkdir -p "$work/nginx/tmp"
  {
    cat <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type text/html;
EOF
    cat
    echo "}"
  } >"$work/nginx/nginx.conf"
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  local pid=$!
  bench_on_exit "kill $pid 2>/dev/null; wait $pid 2>/dev/null"
  for _ in $(seq 1 100); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; then
      up=1
      break
    fi
    sleep 0.05
  done
  [ "$up" -eq 1 ] || { cat "$work/nginx/error.log" >&2; echo "Error: nginx did not start" >&2; exit 1; }
}

# Runs the commands registered with bench_on_exit, last first, then removes the scratch folder.
bench_cleanup() {
  local i
  for ((i = ${#bench_cleanups[@]} - 1; i >= 0; i--)); do eval "${bench_cleanups[$i]}" || true; done
}
bench_on_exit() { bench_cleanups+=("$1"); }

# prefix rounds command...: every command runs once a round, in turns, without a shell, its
# output into a pipe; a failing exit does not stop the run (peers fail on some pages). The
# machine is shared and its load drifts, so taking turns lets a drift hit every command alike.
bench_measure() {
  local prefix=$1 rounds=$2 round
  shift 2
  for round in $(seq 1 "$rounds"); do
    hyperfine -N -i --runs 1 --style none --output=pipe --export-json "$prefix.$round.json" "$@" \
      >/dev/null 2>&1
  done
}

# prefix: the median seconds of each command over the rounds, one line each, in order.
bench_medians() {
  python3 - "$1" <<'EOF'
import json, os, statistics, sys
directory, stem = os.path.split(sys.argv[1])
times = []
for f in sorted(os.listdir(directory)):
    if f.startswith(stem + ".") and f.endswith(".json") and f[len(stem) + 1:-5].isdigit():
        for i, r in enumerate(json.load(open(os.path.join(directory, f)))["results"]):
            while len(times) <= i:
                times.append([])
            times[i].extend(r["times"])
for t in times:
    print("%.6f" % statistics.median(t))
EOF
}

# runs command...: the median peak resident memory (KB, GNU time) of the command over the runs.
bench_peak_kb() {
  local runs=$1 i
  shift
  for i in $(seq 1 "$runs"); do
    /usr/bin/time -f %M -o "$work/peak.one" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$work/peak.one"
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# list [folder]: the bytes of the files named in the list, one a line (relative to the folder).
bench_list_bytes() {
  python3 - "$@" <<'EOF'
import os, sys
folder = sys.argv[2] if len(sys.argv) > 2 else ""
names = [line.rstrip("\n") for line in open(sys.argv[1]) if line.strip()]
print(sum(os.path.getsize(os.path.join(folder, name)) for name in names))
EOF
}

# Arithmetic on decimals: bench_calc EXPRESSION.
bench_calc() { python3 -c "print($1)"; }

# ok text: one goal line, PASS or FAIL; bench_goals_missed counts the FAILs.
bench_goals_missed=0
bench_goal() {
  if [ "$1" = "True" ] || [ "$1" = "1" ]; then
    echo "PASS  $2"
  else
    echo "FAIL  $2"
    bench_goals_missed=$((bench_goals_missed + 1))
  fi
}
