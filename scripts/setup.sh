#!/usr/bin/env bash
# Installs the Debian packages a command needs on a fresh machine, when they are missing:
#   scripts/setup.sh [build] [test] [fuzz] [bench] [valgrind]   (default: build)
#   build     the compiler, CMake, the OpenSSL, libidn2, libpsl, zlib and PCRE2 headers: enough to
#             build and run the tool
#   test      adds GoogleTest, nginx, tinyproxy, iproute2, python3 with html5lib and Dask
#             (python3-distributed, for the cluster script's test), Node.js, groff and wget (whose
#             archives the web archive reader is tested on), which the tests use
#   fuzz      adds clang-14 with its sanitizer runtimes, for the libFuzzer targets
#   bench     adds Google Benchmark, hyperfine, GNU time, nginx, curl, strace, aria2 and the peer
#             programs (wget2, html-xml-utils, libxml2-utils, pup, linkchecker) that the scripts in
#             bench/ run
#   valgrind  adds valgrind, for scripts/valgrind-cli.sh
set -euo pipefail

declare -A packages=(
  [build]="cmake g++ make libssl-dev openssl ca-certificates libidn2-dev libpsl-dev zlib1g-dev libpcre2-dev"
  [test]="libgtest-dev libgmock-dev nginx tinyproxy iproute2 python3 python3-html5lib python3-distributed nodejs groff-base wget"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [bench]="libbenchmark-dev hyperfine time python3 zlib1g-dev nginx curl strace aria2 wget2 html-xml-utils libxml2-utils pup linkchecker"
  [valgrind]="valgrind"
)

purposes=("$@")
[ "${#purposes[@]}" -gt 0 ] || purposes=(build)
wanted=${packages[build]}
for purpose in "${purposes[@]}"; do
  if [ -z "${packages[$purpose]+set}" ]; then
    echo "Error: unknown purpose '$purpose' (build, test, fuzz, bench, valgrind)" >&2
    exit 1
  fi
  wanted+=" ${packages[$purpose]}"
done

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in $wanted; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Error: missing packages (${need[*]}); run this script as root to install them" >&2
    exit 1
  fi
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${need[@]}" >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${need[@]}" >/dev/null; }
fi
