#!/bin/sh
# The scripts a newcomer runs first, on a PATH of every command of this
# machine but the tools a case hides:
# - scripts/demo on the built programs (--bin) without tmux: every other
#   program's part runs, mkcod's table takes the letter there and back byte
#   for byte, the molven part is skipped with its reason, status 0;
# - scripts/deps as root (a stand-in apt-get that logs its arguments and
#   prints a progress line): each task asks for its own missing packages only
#   (clang only for fuzz, dpkg-dev and file for the package), without the
#   ones they merely recommend, and apt's output is shown;
# - a long step of the scripts says every few seconds that it is under way.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# path_without DIR COMMAND...: DIR holds a link to every command on PATH but
# those named.
path_without() {
    farm=$1
    shift
    mkdir "$farm"
    old_ifs=$IFS
    IFS=:
    for dir in $PATH; do
        [ -d "$dir" ] || continue
        for command in "$dir"/*; do
            name=${command##*/}
            [ -e "$farm/$name" ] || [ ! -x "$command" ] || ln -s "$command" "$farm/$name"
        done
    done
    IFS=$old_ifs
    for hidden in "$@"; do
        rm -f "$farm/$hidden"
    done
}

# --- the demo without tmux
path_without "$tmp/no_tmux" tmux
PATH=$tmp/no_tmux "$SOURCE_DIR/scripts/demo" --bin "$BIN_DIR" --out "$tmp/out" >"$tmp/demo.out" 2>&1 ||
    fail "scripts/demo without tmux: status $?: $(cat "$tmp/demo.out")"
for part in "== sorvel: " "== timbel: " "== qz_doc: " "== mkcod: " \
    "-- LAISKAS.BCK is LAISKAS.DOC byte for byte: the table loses nothing"; do
    grep -q "^$part" "$tmp/demo.out" || fail "no \"$part\" in: $(cat "$tmp/demo.out")"
done
tail -n 2 "$tmp/demo.out" >"$tmp/tail"
cat >"$tmp/expected" <<'END'
== molven: skipped, as tmux is not installed: the demo shows molven's menu in
   a terminal of 80x24 that tmux makes (as root: apt-get install tmux)
END
cmp -s "$tmp/expected" "$tmp/tail" || fail "the demo ended so: $(cat "$tmp/tail")"
for file in lt1257/ZMONES.DBF LAISKAS.W57 qz_work/LASER1.DOC LT.COD BACK.COD LAISKAS.BCK; do
    [ -s "$tmp/out/$file" ] || fail "the demo wrote no $file"
done

# --- what scripts/deps asks apt for, as root
path_without "$tmp/fresh" tmux groff man clang++ clang-tidy dpkg-shlibdeps file debootstrap lintian apt-get id
cat >"$tmp/fresh/apt-get" <<'END'
#!/bin/sh
echo "$*" >>"$APT_LOG"
echo "apt progress: $1"
END
printf '#!/bin/sh\necho 0\n' >"$tmp/fresh/id"
chmod +x "$tmp/fresh/apt-get" "$tmp/fresh/id"
# Each task: the packages it must ask for here, and those it must not (what
# else this machine lacks, such as the fuzzer runtime, may be asked too).
while IFS='|' read -r task wanted unwanted; do
    : >"$tmp/apt.log"
    APT_LOG=$tmp/apt.log PATH=$tmp/fresh "$SOURCE_DIR/scripts/deps" "$task" >"$tmp/deps.out" 2>&1 ||
        fail "scripts/deps $task: status $?: $(cat "$tmp/deps.out")"
    asked=" $(grep '^install ' "$tmp/apt.log" || true) "
    for package in $wanted; do
        case $asked in *" $package "*) ;; *) fail "scripts/deps $task did not ask for $package:$asked" ;; esac
    done
    for package in $unwanted; do
        case $asked in *" $package "*) fail "scripts/deps $task asked for $package:$asked" ;; esac
    done
    [ -z "$wanted" ] && continue
    [ "$(head -n 1 "$tmp/apt.log")" = update ] || fail "scripts/deps $task ran apt-get so: $(cat "$tmp/apt.log")"
    case $asked in *" install -y --no-install-recommends "*) ;; *) fail "scripts/deps $task:$asked" ;; esac
    grep -q '^apt progress: install$' "$tmp/deps.out" || fail "scripts/deps $task hid apt: $(cat "$tmp/deps.out")"
done <<'CASES'
build||tmux groff-base man-db clang libclang-rt-dev dpkg-dev file clang-tidy
demo|tmux|groff-base man-db clang libclang-rt-dev dpkg-dev
test|tmux groff-base man-db dpkg-dev file debootstrap lintian|clang libclang-rt-dev
package|dpkg-dev file|tmux groff-base man-db clang libclang-rt-dev debootstrap
fuzz|clang|tmux groff-base man-db dpkg-dev clang-tidy
tidy|clang-tidy|tmux groff-base man-db dpkg-dev clang libclang-rt-dev
CASES
# --- a long step is never silent: after 8 s without a line, a line says
# what is still under way, and the command's own lines are all shown
(. "$SOURCE_DIR/scripts/common.sh"
 run_watched "$tmp/watched.log" all last_line_summary sh -c 'echo begun; sleep 11; echo ended') >"$tmp/watched.out" ||
    fail "run_watched: status $?"
grep -q '^   \.\.\. still under way ([0-9]* s): begun$' "$tmp/watched.out" || fail "a silent step: $(cat "$tmp/watched.out")"
[ "$(grep -c '^begun$\|^ended$' "$tmp/watched.out")" -eq 2 ] || fail "the step's lines: $(cat "$tmp/watched.out")"

echo "the demo without tmux ran every other part and said why molven's was skipped;" \
    "scripts/deps asked apt for each task's own packages; a long step says it is under way"
