#!/usr/bin/env bash
# Builds the tool if needed and prints the links and text of the bundled sample page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
[ -x build/quorvel ] || scripts/build.sh release --no-tests >/dev/null
build/quorvel -in samples/sample.html -links -images -tag title
