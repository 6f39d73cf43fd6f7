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
# A bare ready-table name that the current folder does not hold is the
# installed table, and the console names the file used.
(cd "$tmp/data" && "$prefix/bin/sorvel" CP773_CP1257 ZMONES BARE.DBF >bare.out) ||
    fail "sorvel with a bare ready-table name: $(cat "$tmp/data/bare.out")"
cmp "$tmp/data/OUT.DBF" "$tmp/data/BARE.DBF" || fail "the bare ready-table name gave another table"
grep -q "^Kodavimas pagal $data/code_tables/CP773_CP1257.COD   " "$tmp/data/bare.out" ||
    fail "sorvel named the table so: $(cat "$tmp/data/bare.out")"

pages=$(ls "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/man5/*.5.gz | wc -l)
[ "$pages" -eq 8 ] || fail "$pages man pages installed, not 8"

# Completion: the files of the program's extension in any letter case, and
# folders, names with blanks whole; nothing else. molven's ports.
if command -v bash >/dev/null 2>&1; then
    mkdir "$tmp/complete" "$tmp/complete/old" "$tmp/complete/work docs"
    touch "$tmp/complete/LT.COD" "$tmp/complete/lt2.cod" "$tmp/complete/Mixed.Cod" \
        "$tmp/complete/ZMONES.DBF" "$tmp/complete/EPSON.KLM" "$tmp/complete/my table.DBF" \
        "$tmp/complete/w 1.DOC"
    completed=$(cd "$tmp/complete" && LC_ALL=C bash -c '
        . "$1"
        COMP_WORDS=(sorvel ""); COMP_CWORD=1; cur=""
        _lt_office_sorvel sorvel "" sorvel
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" "|"
        COMP_WORDS=(molven ""); COMP_CWORD=1
        _lt_office_molven molven "" molven
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" "|"
        COMP_WORDS=(molven EPSON ""); COMP_CWORD=2
        _lt_office_molven molven "" EPSON
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" "|"
    ' completion "$prefix/share/bash-completion/completions/sorvel")
    [ "$completed" = "LT.COD|Mixed.Cod|lt2.cod|old|work docs|EPSON.KLM|old|work docs|LPT1|LPT2|LPT3|LPT4|" ] ||
        fail "completion gave: $completed"

    # With the installed programs on PATH: the ready tables by bare name,
    # printer names of the user's description file ignoring case, and no
    # code page after mkcod's two. A reply's blanks are shown as "\ ", so
    # that a name split at them shows.
    mkdir -p "$tmp/home/.config/lt_office_utilities"
    cp "$data/samples/qz_doc/qz_doc.INI" "$tmp/home/.config/lt_office_utilities/"
    complete_words() {
        (cd "$tmp/complete" && PATH=$prefix/bin:$PATH HOME=$tmp/home XDG_CONFIG_HOME='' LC_ALL=C bash -c '
            . "$1"; shift
            function=$1; shift
            COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
            $function "${COMP_WORDS[0]}"
            [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sed "s/ /\\\\ /g" | sort | tr "\n" " "
        ' completion "$prefix/share/bash-completion/completions/sorvel" "$@")
    }
    while IFS='|' read -r function words expected; do
        # shellcheck disable=SC2086
        completed=$(complete_words $function $words)
        [ "$completed" = "$expected" ] || fail "completion of '$words' gave '$completed', not '$expected'"
    done <<'CASES'
_lt_office_sorvel|sorvel cp773_c|CP773_CP1257 CP773_CP775 
_lt_office_sorvel|timbel ISO-8859-13_CP7|ISO-8859-13_CP773 ISO-8859-13_CP775 
_lt_office_sorvel|sorvel CP773_CP1257 ZM|ZMONES.DBF 
_lt_office_qz_doc|qz_doc la|LASER1 
_lt_office_qz_doc|qz_doc Needle|NEEDLE24 
_lt_office_mkcod|mkcod CP77|CP773 CP775 
_lt_office_mkcod|mkcod --tr|--translit 
_lt_office_mkcod|mkcod --translit CP773 CP125|CP1250 CP1251 CP1252 CP1257 
_lt_office_mkcod|mkcod CP773 CP1257 CP|
_lt_office_mkcod|mkcod --strict CP773 CP1257 CP|
_lt_office_qz_doc|qz_doc laser1 w|w\ 1.DOC work\ docs 
_lt_office_sorvel|sorvel CP773_CP1257 my|my\ table.DBF 
_lt_office_sorvel|sorvel CP773_CP1257 w|work\ docs 
_lt_office_molven|molven EPSON lp|lpt1 lpt2 lpt3 lpt4 
_lt_office_molven|molven EPSON LP|LPT1 LPT2 LPT3 LPT4 
_lt_office_molven|molven EPSON Lpt3|LPT3 
_lt_office_molven|molven EPSON /dev/nul|/dev/null 
CASES
fi
echo "installed and ran from $prefix"
