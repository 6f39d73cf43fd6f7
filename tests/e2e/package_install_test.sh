#!/bin/sh
# The Debian package installed as a Debian user installs it: into a fresh
# minimal Debian root (debootstrap's minbase, of this machine's release,
# from this machine's own Debian mirror) with apt-get install ./PACKAGE.deb,
# which brings the libraries the programs link and the recommended
# bash-completion. There every program then starts (no library is missing),
# and sorvel recodes the sample table with a ready table by its bare name.
# Needs root, debootstrap and what cpack needs; skipped with the reason
# otherwise, and for a sanitizer build, whose programs are not what users
# install. The minimal root is made once and kept in the build folder
# (minimal-root-RELEASE.tar, about 30 s and 150 MB the first time); each run
# unpacks a copy of it (a few seconds) and fetches only the package's own
# dependencies.
set -eu
. "$SOURCE_DIR/tests/e2e/needs_tools.sh"
[ "$(id -u)" -eq 0 ] || { echo "skipped: installing into a minimal root needs root"; exit 77; }
needs_tools debootstrap chroot unshare cpack dpkg-shlibdeps file
if ldd "$BIN_DIR/sorvel" 2>/dev/null | grep -q 'libasan\|libubsan'; then
    echo "skipped: a sanitizer build's package is not what users install"
    exit 77
fi
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "skipped: /etc/os-release names no Debian release"; exit 77; }
# This machine's mirror: the first Debian archive its apt sources name.
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }')
[ -n "$mirror" ] || mirror=$(grep -hs '^deb ' /etc/apt/sources.list | awk '$2 !~ /security/ { print $2; exit }')
[ -n "$mirror" ] || { echo "skipped: no Debian mirror in this machine's apt sources"; exit 77; }

build=$(cd "$BIN_DIR/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cache=$build/minimal-root-$release.tar
if [ ! -s "$cache" ]; then
    echo "making the minimal root of $release once (debootstrap --variant=minbase)"
    if ! debootstrap --variant=minbase "$release" "$tmp/making" "$mirror" >"$tmp/debootstrap.log" 2>&1; then
        echo "skipped: debootstrap could not make a minimal root: $(tail -n 1 "$tmp/debootstrap.log")"
        exit 77
    fi
    tar -C "$tmp/making" -cf "$cache.part" . && mv "$cache.part" "$cache"
    rm -rf "$tmp/making"
fi

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
set -- "$tmp"/package/*.deb
[ -f "$1" ] || fail "no package made"
root=$tmp/root
mkdir "$root"
tar -C "$root" -xf "$cache"
cp "$1" "$root/tmp/"
package=${1##*/}
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# Inside the root, with its own /proc, in a mount namespace of its own so
# that nothing of it stays mounted.
in_root() {
    unshare -m sh -c 'mount -t proc proc "$1/proc" 2>/dev/null; root=$1; shift; exec chroot "$root" "$@"' \
        in_root "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

if ! in_root sh -c "cd /tmp && apt-get install -y ./$package" >"$tmp/apt.log" 2>&1; then
    if grep -q 'Failed to fetch\|Could not resolve\|Temporary failure\|Unable to connect' "$tmp/apt.log"; then
        echo "skipped: the minimal root's apt cannot reach the mirror: $(grep -m 1 'Failed to fetch\|Could not\|Temporary\|Unable' "$tmp/apt.log")"
        exit 77
    fi
    cat "$tmp/apt.log"
    fail "apt-get install ./$package in a minimal root"
fi
in_root dpkg-query -W -f '${Status}\n' lt-office-utilities | grep -qx 'install ok installed' ||
    fail "the package is not configured: $(in_root dpkg-query -W -f '${Status}' lt-office-utilities)"
in_root dpkg-query -W -f '${Status}\n' bash-completion | grep -qx 'install ok installed' ||
    fail "bash-completion, which the package recommends, was not installed"
for program in sorvel timbel qz_doc mkcod molven; do
    in_root "$program" --version >"$tmp/version" 2>&1 || fail "$program does not start: $(cat "$tmp/version")"
done
in_root sh -c 'cd /tmp && cp /usr/share/lt_office_utilities/samples/ZMONES.DBF . &&
    sorvel CP773_CP1257 ZMONES OUT' >"$tmp/sorvel.out" 2>&1 || fail "sorvel in the minimal root: $(cat "$tmp/sorvel.out")"
# The records as iconv recodes them; the header as it was but for its code
# page mark (byte 29: none for CP773, $CC for CP1257).
head -c 29 "$root/tmp/ZMONES.DBF" >"$tmp/expected"
printf '\314' >>"$tmp/expected"
tail -c +31 "$root/tmp/ZMONES.DBF" | head -c 99 >>"$tmp/expected"
tail -c +130 "$root/tmp/ZMONES.DBF" | iconv -f CP773 -t CP1257 >>"$tmp/expected"
cmp -s "$tmp/expected" "$root/tmp/OUT.DBF" || fail "sorvel in the minimal root recoded otherwise than iconv"
echo "apt-get install ./$package in a fresh minimal $release root: configured, with its libraries and bash-completion"
