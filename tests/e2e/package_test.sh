#!/bin/sh
# The Debian package, where cpack and dpkg-deb are present: it holds the
# programs, the man pages and the ready code tables, the system's printer
# description file as a conffile, depends on the libraries the programs
# link and recommends bash-completion, its programs are built with Debian's
# hardening (PIE, full RELRO and bind now, stack protection), and lintian
# finds no error and no hardening tag in it. Without dpkg-shlibdeps cpack
# makes no package at all. As root it is installed with dpkg
# into a private root (this machine's own packages are left alone, so runs
# at the same time never meet), and qz_doc from it finds the description
# file in /etc, seen through a private mount of that root's /etc over this
# machine's.
set -eu
# CPack's shlibdeps needs dpkg-shlibdeps (dpkg-dev) and file.
. "$SOURCE_DIR/tests/e2e/needs_tools.sh"
needs_tools cpack dpkg-deb dpkg-shlibdeps file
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
    usr/share/lt_office_utilities/code_tables/CP1257_CP437.COD \
    usr/share/lt_office_utilities/code_tables/CP773_CP1257.COD \
    usr/share/lt_office_utilities/code_tables/CP1257_CP773.COD \
    usr/share/lt_office_utilities/code_tables/ISO-8859-13_CP775.COD \
    usr/share/lt_office_utilities/code_tables/README.md \
    usr/share/bash-completion/completions/sorvel \
    usr/share/doc/lt-office-utilities/copyright \
    usr/share/doc/lt-office-utilities/changelog.gz \
    etc/lt_office_utilities/qz_doc.INI; do
    grep -qx "\./$file" "$tmp/files" || fail "the package lacks $file"
done
count=$(grep -c '/code_tables/.*\.COD$' "$tmp/files")
[ "$count" -eq 14 ] || fail "$count code tables in the package, not 14"

# Without dpkg-shlibdeps on PATH, no package without dependencies: none.
mkdir "$tmp/no-shlibdeps" "$tmp/refused"
for dir in $(echo "$PATH" | tr ':' ' '); do
    for command in "$dir"/*; do
        name=${command##*/}
        [ "$name" = dpkg-shlibdeps ] || [ -e "$tmp/no-shlibdeps/$name" ] || [ ! -x "$command" ] ||
            ln -s "$command" "$tmp/no-shlibdeps/$name"
    done
done
if PATH=$tmp/no-shlibdeps cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/refused" >"$tmp/refused.log" 2>&1; then
    fail "cpack made a package without dpkg-shlibdeps"
fi
grep -q 'dpkg-shlibdeps (package dpkg-dev)' "$tmp/refused.log" || fail "cpack without dpkg-shlibdeps said: $(cat "$tmp/refused.log")"
[ -z "$(find "$tmp/refused" -name '*.deb')" ] || fail "a package was left without dpkg-shlibdeps"

recommends=$(dpkg-deb -f "$1" Recommends)
[ "$recommends" = bash-completion ] || fail "Recommends: $recommends"

# Debian's hardening in every program: position-independent, relocations
# read-only and bound at start, the stack protector linked.
mkdir "$tmp/unpacked"
dpkg-deb -x "$1" "$tmp/unpacked"
if command -v readelf >/dev/null 2>&1; then
    for program in sorvel timbel qz_doc mkcod molven; do
        elf=$tmp/unpacked/usr/bin/$program
        readelf -W -h "$elf" | grep -q 'Type: *DYN' || fail "$program is not position-independent"
        readelf -W -l "$elf" | grep -q GNU_RELRO || fail "$program has no RELRO"
        readelf -W -d "$elf" | grep -q 'BIND_NOW\|Flags:.* NOW' || fail "$program is not bound now"
        readelf -W --dyn-syms "$elf" | grep -q __stack_chk_fail || fail "$program lacks the stack protector"
    done
fi

depends=$(dpkg-deb -f "$1" Depends)
case $depends in
    *libc6*libncursesw6*) ;;
    *) fail "Depends: $depends" ;;
esac
conffiles=$(dpkg-deb --info "$1" conffiles)
[ "$conffiles" = /etc/lt_office_utilities/qz_doc.INI ] || fail "conffiles: $conffiles"

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the package (needs root)"
else
    # It would install on this machine: its dependencies are met.
    dpkg --no-act -i "$1" >"$tmp/no-act.log" 2>&1 || { cat "$tmp/no-act.log"; fail "dpkg --no-act -i"; }
    root=$tmp/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    : >"$root/var/lib/dpkg/status"
    # The private root's package database is empty: its dependencies are
    # this machine's, checked above.
    dpkg --root="$root" --force-depends -i "$1" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
    dpkg --root="$root" -s lt-office-utilities | grep -q '^ /etc/lt_office_utilities/qz_doc.INI ' ||
        fail "qz_doc.INI is not a conffile of the installed package"
    # qz_doc as a user runs it: the template in the working folder, nothing
    # beside the program, no description file of the user's own.
    # First in an empty folder, as right after the install: the error line
    # and its reason.
    mkdir "$tmp/cwd" "$tmp/home" "$tmp/empty"
    cp "$root/usr/share/lt_office_utilities/samples/qz_doc/qz.doc" "$tmp/cwd/"
    if unshare -m true 2>/dev/null; then
        (cd "$tmp/cwd" && HOME=$tmp/home XDG_CONFIG_HOME='' unshare -m sh -c '
            mount -t overlay overlay -o "lowerdir=$1/etc:/etc" /etc || exit 77
            (cd "$2" && "$1/usr/bin/qz_doc" laser1 >"$2/../qz_doc.empty" 2>&1; echo $? >>"$2/../qz_doc.empty")
            "$1/usr/bin/qz_doc" laser1' qz_doc "$root" "$tmp/empty" >"$tmp/qz_doc.out" 2>&1) && status=0 || status=$?
        if [ "$status" -eq 77 ]; then
            echo "skipped: qz_doc from the package (no overlay mount here)"
        else
            [ "$status" -eq 0 ] || fail "qz_doc from the package: status $status: $(cat "$tmp/qz_doc.out")"
            head -n 1 "$tmp/qz_doc.out" | grep -q '^LASER1' || fail "qz_doc from the package said: $(cat "$tmp/qz_doc.out")"
            [ -s "$tmp/cwd/LASER1.DOC" ] || fail "qz_doc from the package wrote no LASER1.DOC"
            printf '\r\n Klaida generuojant LASER1.DOC fail\335.\r\n \366iame aplanke n\363ra \367ablono qz.doc.\r\n1\n' \
                >"$tmp/qz_doc.expected"
            tail -c "$(wc -c <"$tmp/qz_doc.expected")" "$tmp/qz_doc.empty" | cmp -s - "$tmp/qz_doc.expected" ||
                fail "qz_doc from the package in an empty folder said: $(od -c "$tmp/qz_doc.empty")"
            [ -z "$(ls "$tmp/empty")" ] || fail "qz_doc in an empty folder left: $(ls -A "$tmp/empty")"
        fi
    else
        echo "skipped: qz_doc from the package (no private mounts here)"
    fi
    dpkg --root="$root" --purge lt-office-utilities >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; fail "dpkg --purge"; }
    [ ! -e "$root/etc/lt_office_utilities/qz_doc.INI" ] || fail "the conffile stays after --purge"
fi

# Debian's own checks, where lintian is installed: no errors.
if command -v lintian >/dev/null 2>&1; then
    lintian --allow-root -I "$1" >"$tmp/lintian.log" 2>&1 || true
    if grep -q '^E:' "$tmp/lintian.log"; then
        fail "lintian: $(grep '^E:' "$tmp/lintian.log")"
    fi
    # A Debug build (the sanitizers' among them) has no checked buffer
    # calls: they need the optimiser.
    hardening_tags=' hardening-'
    grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Debug$' "$build/CMakeCache.txt" 2>/dev/null &&
        hardening_tags=' hardening-no-\(relro\|bindnow\|pie\|stackprotector\)'
    if grep -q "$hardening_tags" "$tmp/lintian.log"; then
        fail "lintian: $(grep "$hardening_tags" "$tmp/lintian.log")"
    fi
fi
echo "package $(basename "$1"): $(wc -l <"$tmp/files") entries"
