#!/usr/bin/env bash
# Measures the whole process `quorvel -in PAGE -silent -links` on every corpus page cut to
# 500000 bytes, against the floor (bench/floor.c: read the page, count "<" with memchr) and
# against other programs that print a page's links, all with hyperfine in one run. Prints each
# median as a ratio to the floor, and the tool's peak memory.
#
#   bench/compare-peers.sh [RUNS]      (default 30 runs per command and page)
#
# Missing tools are installed from Debian packages when running as root; a peer that is not
# packaged or not installed is left out of the table.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
for pkg in hyperfine time python3 libbenchmark-dev pup libxml2-utils html-xml-utils; do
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
trap 'rm -rf "$work"' EXIT
build=build-bench
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEK_BENCH=ON -DVEK_TESTS=OFF &&
       cmake --build "$build" --target quorvel floor -j"$(nproc)"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "Error: the build failed" >&2
  exit 1
fi
quorvel=$PWD/$build/quorvel
floor=$PWD/$build/bench/floor

corpus=../shared/corpus
[ -d "$corpus" ] || corpus=tests/fixtures/corpus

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

for file in "$corpus"/*.html; do
  name=$(basename "$file" .html)
  page=$work/$name.html
  head -c 500000 "$file" >"$page"
  commands=("$floor $page" "$quorvel -in $page -silent -links")
  for peer in "${peers[@]}"; do commands+=("$(peer_command "$peer" "$page")"); done
  # Peers may exit non-zero on malformed pages; their output is discarded like ours.
  hyperfine -N -i --warmup 3 --runs "$runs" --style none --export-json "$work/$name.json" \
    "${commands[@]}" >/dev/null 2>&1
  /usr/bin/time -f %M -o "$work/$name.rss" "$quorvel" -in "$page" -silent -links >/dev/null
done

python3 - "$work" "${peers[@]}" <<'EOF'
import json, os, sys
work, peers = sys.argv[1], sys.argv[2:]
header = ["page", "floor ms", "quorvel"] + peers + ["fastest peer", "quorvel peak KB"]
rows = []
worst_floor = 0.0
slower_than_peer = []
max_rss = 0
for name in sorted(f[:-5] for f in os.listdir(work) if f.endswith(".json")):
    results = json.load(open(os.path.join(work, name + ".json")))["results"]
    medians = [r["median"] for r in results]
    floor, tool, others = medians[0], medians[1], medians[2:]
    rss = int(open(os.path.join(work, name + ".rss")).read().split()[-1])
    max_rss = max(max_rss, rss)
    worst_floor = max(worst_floor, tool / floor)
    fastest = min(others) if others else None
    if fastest is not None and tool >= fastest:
        slower_than_peer.append(name)
    rows.append([name, "%.2f" % (floor * 1000), "%.2fx" % (tool / floor)] +
                ["%.2fx" % (o / floor) for o in others] +
                ["%.2fx" % (fastest / floor) if fastest else "-", str(rss)])
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
print(line(header))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
print()
print("worst quorvel/floor: %.2fx (target < 3x)" % worst_floor)
print("pages where a peer is at least as fast: %s" % (", ".join(slower_than_peer) or "none"))
print("largest peak memory: %d KB (target < 4096 KB)" % max_rss)
EOF
