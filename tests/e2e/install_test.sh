#!/bin/sh
# cmake --install into a temporary prefix, then the installed programs run
# from there: --version, a recode with an installed code table, the man
# pages in place (man_pages_test.sh reads them), and the bash completion.
set -eu
build=$(cd "$BIN_DIR/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
data=$prefix/share/lt_office_utilities
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

for program in sorvel timbel qz_doc mkcod molven; do
    version=$("$prefix/bin/$program" --version) || fail "$program --version"
    case $version in
        "$program "[0-9]*.[0-9]*.[0-9]*) ;;
        *) fail "$program --version said: $version" ;;
    esac
done

# The sample table, recoded with an installed ready table: every byte of its
# records as iconv recodes it, the header untouched.
mkdir "$tmp/data"
cp "$data/samples/ZMONES.DBF" "$tmp/data/"
(cd "$tmp/data" && "$prefix/bin/sorvel" "$data/code_tables/CP773_CP1257.COD" ZMONES OUT.DBF >sorvel.out) ||
    fail "sorvel with an installed table: $(cat "$tmp/data/sorvel.out")"
head -c 129 "$tmp/data/ZMONES.DBF" >"$tmp/expected"
tail -c +130 "$tmp/data/ZMONES.DBF" | iconv -f CP773 -t CP1257 >>"$tmp/expected"
cmp "$tmp/expected" "$tmp/data/OUT.DBF" || fail "the recoded table differs from iconv's"

pages=$(ls "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/man5/*.5.gz | wc -l)
[ "$pages" -eq 8 ] || fail "$pages man pages installed, not 8"

# Completion: the files of the program's extension in any letter case, and
# folders; nothing else.
if command -v bash >/dev/null 2>&1; then
    mkdir "$tmp/complete" "$tmp/complete/old"
    touch "$tmp/complete/LT.COD" "$tmp/complete/lt2.cod" "$tmp/complete/Mixed.Cod" \
        "$tmp/complete/ZMONES.DBF" "$tmp/complete/EPSON.KLM"
    completed=$(cd "$tmp/complete" && bash -c '
        . "$1"
        COMP_WORDS=(sorvel ""); COMP_CWORD=1; cur=""
        _lt_office_sorvel sorvel "" sorvel
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
        COMP_WORDS=(molven ""); COMP_CWORD=1
        _lt_office_molven molven "" molven
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
    ' completion "$prefix/share/bash-completion/completions/sorvel")
    [ "$completed" = "LT.COD Mixed.Cod lt2.cod old EPSON.KLM old " ] || fail "completion gave: $completed"
fi
echo "installed and ran from $prefix"
