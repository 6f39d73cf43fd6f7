#!/bin/sh
# Every installed man page through man -l --warnings: no warning, in the
# C.UTF-8 locale that every Debian system has (a page's special characters
# need a UTF-8 locale to render without one).
set -eu
. "$SOURCE_DIR/tests/e2e/needs_tools.sh"
needs_tools man groff
build=$(cd "$BIN_DIR/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "cmake --install"; }
count=0
for page in "$tmp"/prefix/share/man/man*/*.gz; do
    [ -f "$page" ] || continue
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $page: $warnings"
    count=$((count + 1))
done
[ "$count" -eq 8 ] || fail "$count man pages read, not 8"
echo "$count man pages without a warning"
