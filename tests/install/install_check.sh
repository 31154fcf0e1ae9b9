#!/usr/bin/env bash
# cmake --install into a temporary prefix: the tool runs from there, the man page renders without
# a warning and names every option the help lists, and the bash completion offers each of them.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail

build=$1
prefix=$(mktemp -d /tmp/quorvel-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
tool=$prefix/bin/quorvel
page=$prefix/share/man/man1/quorvel.1
completion=$prefix/share/bash-completion/completions/quorvel
[ -x "$tool" ] || fail "no executable $tool"
[ -f "$page" ] || fail "no man page $page"
[ -f "$completion" ] || fail "no completion file $completion"

"$tool" -version | grep -q '^Quorvel v' || fail "the installed tool does not print its version"

# groff warns on standard error about any roff it cannot read (-ww: every warning).
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"
  rendered=$(groff -man -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g')
else
  echo "no groff: the man page is checked as source only"
  rendered=$(sed 's/\\-/-/g' "$page")
fi

options=$("$tool" -help | sed -n 's/^  \(-[a-z-]*\) .*/\1/p')
[ "$(wc -l <<<"$options")" -ge 20 ] || fail "the help lists too few options: $options"
for section in "EXIT STATUS" "ENVIRONMENT" "EXAMPLES" "http_proxy" "https_proxy" "no_proxy"; do
  grep -q "$section" <<<"$rendered" || fail "the man page lacks $section"
done
for option in $options; do
  grep -qe "$option\b" <<<"$rendered" || fail "the man page lacks $option"
  # What the completion offers for the option typed whole.
  offered=$(bash -c 'source "$1"; COMP_WORDS=(quorvel "$2"); COMP_CWORD=1; _quorvel
                     printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$option")
  grep -qx -e "$option" <<<"$offered" || fail "the completion does not offer $option"
done
echo "installed: the tool, its man page and its completion ($(wc -l <<<"$options") options)"
