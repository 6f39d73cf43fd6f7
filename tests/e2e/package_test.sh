#!/bin/sh
# The Debian package, where cpack and dpkg-deb are present: it holds the
# programs, the man pages and the ready code tables, depends on the
# libraries the programs link, and lintian finds no error in it.
set -eu
# CPack's shlibdeps needs dpkg-shlibdeps (dpkg-dev) and file.
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "skipped: $tool is missing (scripts/deps names its package)"
        exit 77
    fi
done
build=$(cd "$BIN_DIR/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
set -- "$tmp"/*.deb
[ -f "$1" ] || fail "no package made"
dpkg-deb -c "$1" | awk '{ print $6 }' >"$tmp/files"

for file in \
    usr/bin/sorvel usr/bin/timbel usr/bin/qz_doc usr/bin/molven usr/bin/mkcod \
    usr/share/man/man1/sorvel.1.gz usr/share/man/man1/timbel.1.gz \
    usr/share/man/man1/qz_doc.1.gz usr/share/man/man1/molven.1.gz \
    usr/share/man/man1/mkcod.1.gz usr/share/man/man5/cod.5.gz \
    usr/share/man/man5/klm.5.gz usr/share/man/man5/qz_doc.5.gz \
    usr/share/lt_office_utilities/code_tables/CP437_CP1257.COD \
    usr/share/lt_office_utilities/code_tables/CP773_CP1257.COD \
    usr/share/lt_office_utilities/code_tables/CP1257_CP773.COD \
    usr/share/lt_office_utilities/code_tables/ISO-8859-13_CP775.COD \
    usr/share/lt_office_utilities/code_tables/README.md \
    usr/share/bash-completion/completions/sorvel \
    usr/share/doc/lt-office-utilities/copyright \
    usr/share/doc/lt-office-utilities/changelog.gz; do
    grep -qx "\./$file" "$tmp/files" || fail "the package lacks $file"
done
count=$(grep -c '/code_tables/.*\.COD$' "$tmp/files")
[ "$count" -eq 13 ] || fail "$count code tables in the package, not 13"

depends=$(dpkg-deb -f "$1" Depends)
case $depends in
    *libc6*libncursesw6*) ;;
    *) fail "Depends: $depends" ;;
esac
# Debian's own checks, where lintian is installed: no errors.
if command -v lintian >/dev/null 2>&1; then
    lintian --allow-root "$1" >"$tmp/lintian.log" 2>&1 || true
    if grep -q '^E:' "$tmp/lintian.log"; then
        fail "lintian: $(grep '^E:' "$tmp/lintian.log")"
    fi
fi
echo "package $(basename "$1"): $(wc -l <"$tmp/files") entries"
