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
# records as iconv recodes it, the header untouched but for its code page
# mark (byte 29: none for CP773, $CC for CP1257).
mkdir "$tmp/data"
cp "$data/samples/ZMONES.DBF" "$tmp/data/"
(cd "$tmp/data" && "$prefix/bin/sorvel" "$data/code_tables/CP773_CP1257.COD" ZMONES OUT.DBF >sorvel.out) ||
    fail "sorvel with an installed table: $(cat "$tmp/data/sorvel.out")"
head -c 29 "$tmp/data/ZMONES.DBF" >"$tmp/expected"
printf '\314' >>"$tmp/expected"
tail -c +31 "$tmp/data/ZMONES.DBF" | head -c 99 >>"$tmp/expected"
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
_lt_office_sorvel|sorvel --wh|--which 
_lt_office_sorvel|timbel --which ZMONES.DBF --to CP12|CP1250 CP1251 CP1252 CP1257 
_lt_office_sorvel|sorvel --which CP773_CP1257 ZM|ZMONES.DBF 
_lt_office_sorvel|sorvel --dry-run cp773_c|CP773_CP1257 CP773_CP775 
_lt_office_sorvel|sorvel --dry-run CP773_CP1257 ZM|ZMONES.DBF 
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
# Every example of every man page, run as written from an empty folder with
# the installed programs: the commands of a page one after another in one
# shell (so a cd stays), on a terminal (script(1)), in a UTF-8 locale, with
# a home of its own. What the page shows after a command is its output: it
# is compared line by line with what the command wrote once the console's
# CR and backspaces are applied as a terminal applies them (trailing blanks
# and blank lines aside); a command the page shows no output for must
# succeed. The installed folder stands for /usr/share/lt_office_utilities,
# the page's home for /home/user, a folder of its own for /tmp. molven runs
# in an 80x24 tmux terminal: Down and Enter send the second entry, then Esc
# ends it.
examples_run=0
run_examples() { # run_examples PAGE.gz
    page=$1 name=${1##*/}
    work=$tmp/examples/$name
    mkdir -p "$work/cwd" "$work/home" "$work/tmp"
    # The EXAMPLES section's "$ " lines and what follows each, at least as
    # deep: command.N and expected.N ("\" at a line's end continues it).
    LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$page" 2>/dev/null | perl -e '
        my ($dir) = @ARGV; my ($in, $n, $depth, $more) = (0, 0, -1, 0); my $out;
        while (<STDIN>) {
            chomp;
            if (/^\S/) { $in = $_ eq "EXAMPLES"; $depth = -1; next }
            next unless $in;
            my ($lead, $text) = /^( *)(.*)$/;
            if ($more) { $text =~ s/\s*\\$// or $more = 0; print $out " $text"; print $out "\n" unless $more; next }
            next if $text eq "";
            if ($text =~ s/^\$ //) {
                $n++; $depth = length $lead;
                open($out, ">", "$dir/command.$n") or die; open(my $e, ">", "$dir/expected.$n") or die; close $e;
                $more = $text =~ s/\s*\\$//; print $out $text; print $out "\n" unless $more;
            } elsif ($n && $depth >= 0 && length $lead >= $depth) {
                open(my $e, ">>", "$dir/expected.$n") or die; print $e substr($_, $depth), "\n"; close $e;
            } else { $depth = -1 }
        }' "$work"
    [ -e "$work/command.1" ] || return 0
    i=1
    {
        cat <<'DRIVER'
molven_in_tmux() { # SCRIPT: a molven command, in an 80x24 tmux terminal
    # A server of its own for each example: one just killed may still hold
    # its name while the next starts.
    server=lt_examples_$$_$(basename "$1" .sh)
    tmux -L "$server" -f /dev/null new-session -d -x 80 -y 24 -c "$PWD" \
        "TERM=tmux-256color sh '$1'; echo \$? >'$1.status'; sleep 30"
    tries=0
    until tmux -L "$server" capture-pane -p | grep -q ' on LPT\| on /\| on socket'; do
        tries=$((tries + 1)); [ $tries -lt 600 ] && [ ! -e "$1.status" ] || break; sleep 0.1
    done
    if [ ! -e "$1.status" ]; then
        tmux -L "$server" send-keys Down; sleep 0.3
        tmux -L "$server" send-keys Enter; sleep 3
        # The first Esc closes the pop-up of a printer that is not ready
        # (it stays until a key), the next ends the menu.
        tmux -L "$server" send-keys Escape; sleep 0.5
        tmux -L "$server" send-keys Escape
    fi
    tries=0
    until [ -s "$1.status" ] || [ $tries -ge 600 ]; do tries=$((tries + 1)); sleep 0.1; done
    tmux -L "$server" capture-pane -p >"$1.screen" 2>/dev/null
    tmux -L "$server" kill-server 2>/dev/null
    [ -s "$1.status" ] || { echo "molven did not end"; return 124; }
    # What a failed run left on its screen is what it wrote.
    [ "$(cat "$1.status")" -eq 0 ] || grep -v '^ *$' "$1.screen"
    return "$(cat "$1.status")"
}
DRIVER
        while [ -e "$work/command.$i" ]; do
            for file in "$work/command.$i" "$work/expected.$i"; do
                sed -i -e "s#/tmp/#$work/tmp/#g" -e "s#/usr/share/lt_office_utilities#$data#g" \
                    -e "s#/home/user#$work/home#g" "$file"
            done
            command=$(cat "$work/command.$i")
            echo "printf '\\n@@@ $i\\n'"
            case " $command " in
                *" molven "*)
                    printf '%s\n' "$command" >"$work/molven.$i.sh"
                    echo "molven_in_tmux '$work/molven.$i.sh'" ;;
                *) printf '%s\n' "$command" ;;
            esac
            echo "printf '\\n@@@ status %s\\n' \$?"
            i=$((i + 1))
        done
    } >"$work/run.sh"
    if grep -q '^molven_in_tmux ' "$work/run.sh" && ! command -v tmux >/dev/null 2>&1; then
        echo "skipped: the examples of $name (tmux is missing)"
        return 0
    fi
    (cd "$work/cwd" && HOME=$work/home XDG_CONFIG_HOME='' PATH=$prefix/bin:$PATH LC_ALL=C.UTF-8 TERM=dumb \
        SHELL=/bin/sh script -qec "sh '$work/run.sh'" /dev/null </dev/null >"$work/raw" 2>&1) || true
    # Split at the marks, apply CR and backspaces, compare.
    perl -e '
        my ($dir, $name) = @ARGV; local $/; open(my $r, "<", "$dir/raw") or die; my $raw = <$r>;
        sub screen { my @lines;
            for my $line (split /\n/, $_[0]) { my @c; my $x = 0;
                for my $ch (split //, $line) {
                    if ($ch eq "\b") { $x-- if $x > 0 } elsif ($ch eq "\r") { $x = 0 } else { $c[$x++] = $ch } }
                my $shown = join "", map { defined ? $_ : " " } @c; $shown =~ s/\s+$//;
                push @lines, $shown if $shown ne "" }
            return join "\n", @lines }
        my $failed = 0;
        for (my $n = 1; -e "$dir/command.$n"; $n++) {
            open(my $c, "<", "$dir/command.$n"); my $command = <$c>; $command =~ s/\n+$//;
            open(my $e, "<", "$dir/expected.$n"); my $expected = screen(<$e> // "");
            my ($got, $status) = $raw =~ /\n\@\@\@ $n\r?\n(.*?)\r?\n\@\@\@ status (\d+)/s
                or do { print "$name: \$ $command: did not run\n"; $failed = 1; last };
            $got = screen($got);
            if ($expected eq "" ? $status != 0 : $got ne $expected) {
                print "$name: \$ $command: status $status, wrote:\n$got\n-- the page shows:\n$expected\n"; $failed = 1 }
        }
        exit $failed' "$work" "$name" || return 1
    examples_run=$((examples_run + $(find "$work" -maxdepth 1 -name 'command.*' | wc -l)))
}
if command -v man >/dev/null 2>&1 && command -v script >/dev/null 2>&1; then
    failing=""
    for page in "$prefix"/share/man/man*/*.gz; do
        run_examples "$page" || failing="$failing ${page##*/}"
    done
    [ -z "$failing" ] || fail "the examples of$failing do not run as written"
    echo "$examples_run man page example commands ran as written"
else
    echo "skipped: the man page examples (man or script is missing)"
fi
echo "installed and ran from $prefix"
