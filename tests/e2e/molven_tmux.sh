# The pieces of molven's tests in a real terminal, sourced by them: tmux
# panes of a fixed size, each on a tmux server of its own, keys and mouse
# clicks sent in, screens captured and compared as text, the printer bytes
# read from the capture file that MOLVEN_LPT1 and MOLVEN_LPT2 name. Every
# wait polls for the awaited screen or bytes, up to a bound.
: "${BIN_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/tests/e2e/needs_tools.sh"
needs_tools tmux
unset TMUX

fixtures=$SOURCE_DIR/tests/fixtures/molven
work=$(mktemp -d)
esc=$(printf '\033')
sock=""
count=0
failures=0
# The tmux server ends on every way out of the script: its end, and Ctrl-C,
# TERM and HUP, which end it through the EXIT trap. ctest ends a test that
# runs out of time with SIGKILL, which no trap sees: so each server also
# watches this script (see start) and ends itself once the script is gone.
end_server() {
    [ -n "$sock" ] && tmux -L "$sock" kill-server 2>/dev/null
    sock=""
}
trap 'end_server; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A failure is counted in a file too: a check at the end of a pipe runs in
# a subshell, whose own count would be lost.
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
    echo "$1" >> "$work/failures"
}

tm() {
    tmux -L "$sock" -f /dev/null "$@"
}

# start WIDTH HEIGHT TERM PRINTER ARGS...: molven in a fresh tmux server of
# its own, after a line "before", with the exit status shown after it.
start() {
    end_server
    count=$((count + 1))
    sock=molven_test_$$_$count
    width=$1 height=$2 term=$3 printer=$4
    shift 4
    rm -f "$work/tty.before" "$work/tty.after"
    # For TERM=linux ncurses loads the console mouse library, and for a
    # terminal it does not know it keeps its start-up settings: both leave
    # memory behind that a sanitizer build would count as molven's leak.
    leaks=
    case $term in linux|no-such-*) leaks=LSAN_OPTIONS=detect_leaks=0 ;; esac
    # $molven_env: more NAME=VALUE words for molven's environment.
    # After molven, what it left unread on the terminal (keys typed into the
    # shell) is shown as hexadecimal bytes after "rest=".
    tm new-session -d -x "$width" -y "$height" \
        "cd '$work' && stty -g > tty.before && echo before && env $leaks ${molven_env:-} LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=$term \
MOLVEN_LPT1='$printer' MOLVEN_LPT2='$printer' '$BIN_DIR/molven' $*; echo status=\$?; stty -g > tty.after; \
stty -icanon min 0 time 5; echo rest=\$(dd bs=256 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'); \
stty \$(cat tty.before); sleep 600"
    watch_script
}

# watch_script: the tmux server just started ends itself once this script
# is gone, however it went.
watch_script() {
    tm run-shell -b "while kill -0 $$ 2>/dev/null; do sleep 1; done; tmux -L '$sock' kill-server"
}

# poll COMMAND...: runs the command every 0.1 s until it succeeds, 30 s at
# most (a loaded machine may draw a screen late); its status is the last
# run's.
poll() {
    i=0
    until "$@"; do
        i=$((i + 1))
        [ $i -ge 300 ] && return 1
        sleep 0.1
    done
}

same_as_expected() { # same_as_expected WHAT: $work/actual is $work/expected
    cmp -s "$work/expected" "$work/actual" || { fail "$1"; diff "$work/expected" "$work/actual"; }
}

screen_matches() {
    tm capture-pane -p | head -n "$(wc -l < "$work/expected")" > "$work/actual"
    cmp -s "$work/expected" "$work/actual"
}

# expect_screen WHAT: the first lines of the pane, as text, are those on
# standard input.
expect_screen() {
    cat > "$work/expected"
    poll screen_matches || same_as_expected "$1"
}

shows_text() {
    tm capture-pane -p | grep -qF "$1"
}

expect_text() { # expect_text WHAT TEXT: the pane shows TEXT somewhere
    poll shows_text "$2" || fail "$1: no \"$2\""
}

# The trimmed text of the cell drawn black on cyan.
highlighted() {
    tm capture-pane -p -e | grep -o "$esc\[46m[^$esc]*" | head -n 1 | cut -c 6- | sed 's/^ *//; s/ *$//'
}

highlight_is() {
    [ "$(highlighted)" = "$1" ]
}

expect_highlight() { # expect_highlight WHAT NAME
    poll highlight_is "$2" || fail "$1: highlighted \"$(highlighted)\", not \"$2\""
}

printed() { # the capture file as decimal bytes
    od -An -tu1 -v "$work/lpt" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
}

printed_is() {
    [ "$(printed)" = "$1" ]
}

expect_printed() { # expect_printed WHAT BYTES
    poll printed_is "$2" || fail "$1: printed \"$(printed)\", not \"$2\""
}

# expect_restored WHAT: after molven, the terminal's modes are those it had
# before, the cursor is shown, the keypad and the mouse are back in their
# normal modes and the normal screen is shown.
expect_restored() {
    poll test -s "$work/tty.after"
    cmp -s "$work/tty.before" "$work/tty.after" || fail "$1: terminal modes not restored"
    flags=$(tm display-message -p '#{cursor_flag} #{keypad_cursor_flag} #{keypad_flag} #{mouse_any_flag} #{alternate_on}')
    [ "$flags" = "1 0 0 0 0" ] || fail "$1: cursor, keypad, mouse, alternate screen are \"$flags\", not \"1 0 0 0 0\""
}

# expect_ended WHAT STATUS [LINE]: molven has ended with STATUS, the normal
# screen back with the line before it, the title line and LINE if given.
expect_ended() {
    { echo before; echo "MOLVEN - printer commands from a .KLM file"; [ $# -gt 2 ] && echo "$3"; echo "status=$2"; echo "rest="; } |
        expect_screen "$1"
}

# signal_molven SIGNAL: sends the signal to the molven of the pane.
signal_molven() {
    shell=$(tm display-message -p '#{pane_pid}')
    molven=$(ps -o pid= --ppid "$shell" | tr -d ' ')
    [ -n "$molven" ] && kill -"$1" "$molven"
}

# expect_signal_restores SIG...: each signal, sent while the menu is up,
# ends molven with the terminal given back and the title line shown again.
expect_signal_restores() {
    for sig in "$@"; do
        start 80 24 xterm-256color "$work/lpt" menu
        menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu before SIG$sig"
        signal_molven $sig
        expect_text "SIG$sig ends molven" "status="
        tm capture-pane -p | grep -q "^MOLVEN - printer commands" || fail "SIG$sig: the title line is not back"
        tm capture-pane -p | grep -qF "Reset" && fail "menu left after SIG$sig"
        expect_restored "SIG$sig"
    done
}

# click COLUMN ROW [BUTTON]: a press and a release of a mouse button (0
# left, 2 right) at a screen cell, in the terminal's mouse code.
click() {
    hex() { printf '%x' $(($1 + 32)); }
    tm send-keys -H 1b 5b 4d "$(hex "${3:-0}")" "$(hex "$1")" "$(hex "$2")" 1b 5b 4d 23 "$(hex "$1")" "$(hex "$2")"
}

cp "$fixtures/MENU.KLM" "$work/MENU.KLM"
: > "$work/lpt"

menu_rows() {
    cat <<'SCREEN'
╔════════════════════════════ Epson LQ-550 on LPT2 ════════════════════════════╗
║                 Reset                                Form feed               ║
║                Bold on                                 Name                  ║
║               Bold off                                                       ║
╚══════════════════════════════════════════════════════════════════════════════╝
SCREEN
}

# start_long_send BYTES [LINES]: LONG.KLM with the entry Long of BYTES
# bytes (and the entry lines LINES after it), molven on it, and Enter on
# Long: it goes out to $work/lpt, each byte after molven's own 20 ms pause.
start_long_send() {
    {
        printf 'KELMAR FILE: Slow\r\n'
        printf "Long='%s'\r\n" "$(printf "%0${1}d" 0)"
        printf '%s' "${2:-}"
    } > "$work/LONG.KLM"
    : > "$work/lpt"
    start 80 24 tmux-256color "$work/lpt" LONG
    expect_text "menu of the long entry" "Long"
    tm send-keys Enter
    expect_text "the sending row" "Sending Long to $work/lpt: "
}

# finish: the tests' summary and status.
finish() {
    [ -f "$work/failures" ] && failures=$(wc -l < "$work/failures")
    if [ $failures -ne 0 ]; then
        echo "$failures failed"
        exit 1
    fi
    echo "all passed"
}
