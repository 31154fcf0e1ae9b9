#!/usr/bin/env bash
# Builds the tool if needed and prints the links and text of the bundled sample page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
[ -x build/quorvel ] || scripts/build.sh release >/dev/null
build/quorvel -in samples/sample.html -links -images -tag title
