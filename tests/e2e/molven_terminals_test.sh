#!/bin/sh
# molven on every terminal a user has: TERM values and keys their terminfo
# may not know, TERM=dumb, the status row, resizing and Ctrl-L, a long
# entry's progress, every signal that ends it, and a stop with fg.
set -u
: "${SOURCE_DIR:?}"
. "$SOURCE_DIR/tests/e2e/molven_tmux.sh"
# --- every terminal, and keys its terminfo may not know: unknown escape
# sequences (Ctrl+Left, Shift+Up, F5, a keypad digit), Alt+letter and an
# arrow split by a pause are read whole; the menu stays, the entry sent is
# the one expected and nothing is left for the shell. Keypad Enter sends.
# ESCDELAY is set long, so that the pause within the split arrow (0.1 s and
# a start of the tmux client, which a loaded machine makes last over a
# second) stays within it; the lone Esc then ends the menu after it.
for term in xterm-256color screen tmux-256color rxvt-unicode vt100 vt220 linux; do
    : > "$work/lpt"
    molven_env=ESCDELAY=5000
    start 80 24 $term "$work/lpt" menu
    molven_env=
    menu_rows | sed 's/LPT2/LPT1/' | expect_screen "$term: menu"
    tm send-keys -H 1b 5b 31 3b 35 44
    tm send-keys -H 1b 5b 31 3b 32 41
    tm send-keys -H 1b 5b 31 35 7e
    tm send-keys -H 1b 4f 75
    tm send-keys M-a
    tm send-keys -H 1b
    sleep 0.1
    tm send-keys -H 4f 42
    tm send-keys Enter
    expect_printed "$term: the split arrow moves, the other keys do nothing" "27 69 7"
    tm send-keys -H 1b 4f 4d
    expect_printed "$term: keypad Enter sends the highlighted entry" "27 69 7 27 69 7"
    # Home and End as terminals send them, known to the terminfo or not.
    : > "$work/lpt"
    tm send-keys -H 1b 5b 34 7e 0d
    expect_printed "$term: End as ESC [ 4 ~" "119 105 116 104 32 99 111 108 111 110 58 27 7"
    : > "$work/lpt"
    tm send-keys -H 1b 5b 31 7e 0d
    expect_printed "$term: Home as ESC [ 1 ~" "27 64 7"
    tm send-keys Escape
    expect_text "$term: Esc ends the menu" "status=0"
    expect_text "$term: nothing left for the shell" "rest="
    tm capture-pane -p | grep -q '^rest=$' || fail "$term: keys left for the shell: $(tm capture-pane -p | grep '^rest=')"
    case $term in
    vt100|vt220|linux)
        # No alternate screen: the menu is taken off, the screen left blank
        # and the shell goes on at its last row, as molven(1) says.
        taken_off() { [ "$(tm capture-pane -p | grep -v '^ *$' | tr '\n' ' ')" = "status=0 rest= " ]; }
        poll taken_off || fail "$term: the menu taken off: $(tm capture-pane -p | grep -v '^ *$')"
        ;;
    *) expect_ended "$term: the screen given back" 0 ;;
    esac
done

# ESCDELAY is how long an Esc waits for the rest of its sequence: with 8 s,
# an arrow whose tail comes 0.8 s after its Esc is still an arrow.
: > "$work/lpt"
molven_env=ESCDELAY=8000
start 80 24 tmux-256color "$work/lpt" menu
molven_env=
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu with a long ESCDELAY"
tm send-keys -H 1b
sleep 0.8
tm send-keys -H 4f 42
tm send-keys Enter
expect_printed "an arrow split by 0.8 s under ESCDELAY=8000" "27 69 7"
tm send-keys Escape
expect_text "Esc after the long ESCDELAY" "status=0"

start 80 24 dumb "$work/lpt" menu
expect_ended "TERM=dumb" 1 "Error: the menu does not know this terminal (TERM=dumb)."
expect_restored "TERM=dumb"

# --- the last row: the highlighted entry's bytes and the keys
start 80 24 tmux-256color "$work/lpt" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu for the status row"
last_row_is() { [ "$(tm capture-pane -p | sed -n 24p)" = "$1" ]; }
poll last_row_is "ESC @ = 27 64              Enter send  Esc quit  F1 keys  arrows, PgUp/PgDn move" ||
    fail "status row of Reset: \"$(tm capture-pane -p | sed -n 24p)\""
tm send-keys Down
poll last_row_is "ESC E = 27 69              Enter send  Esc quit  F1 keys  arrows, PgUp/PgDn move" ||
    fail "status row of Bold on: \"$(tm capture-pane -p | sed -n 24p)\""

# --- resizing and Ctrl-L draw the whole screen again; below 80x24 the
# screen says the terminal is too small
tm capture-pane -p > "$work/expected"
tm resize-window -x 60 -y 20
expect_text "shrunk to 60x20" "The terminal is too small: the menu needs 80 columns and 24"
tm send-keys Down
tm resize-window -x 80 -y 24
poll screen_matches || same_as_expected "grown back to 80x24"
tm send-keys C-l
poll screen_matches || same_as_expected "Ctrl-L"
tm send-keys Escape
expect_ended "Esc after resizing" 0
expect_restored "Esc after resizing"

# --- a long entry: the last row says what goes out and how far it has come
start_long_send 150
tm capture-pane -p | sed -n 24p | grep -qE "^Sending Long to .*: [0-9]+ of 150 bytes" ||
    fail "sending row: \"$(tm capture-pane -p | sed -n 24p)\""
expect_text "the menu after the send" "Enter send"
[ "$(wc -c < "$work/lpt")" -eq 151 ] || fail "the long entry and its BEL"
tm send-keys Escape
expect_ended "Esc after the long entry" 0

# --- every signal that ends molven gives the terminal back
expect_signal_restores QUIT ABRT TERM HUP

# --- a stop from outside and fg, under a shell with job control
start_job_shell() {
    end_server
    count=$((count + 1))
    sock=molven_test_$$_$count
    rm -f "$work/tty.before" "$work/tty.after"
    tm new-session -d -x 80 -y 24 "cd '$work' && env -i PATH=\"\$PATH\" HOME=\"$work\" TERM=tmux-256color \
LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"
    watch_script
}
if command -v bash >/dev/null 2>&1; then
    start_job_shell
    expect_text "the job shell" "$"
    tm send-keys "stty -g > tty.before; MOLVEN_LPT1='$work/lpt' '$BIN_DIR/molven' menu" Enter
    menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu before SIGTSTP"
    signal_molven TSTP
    expect_text "SIGTSTP stops molven" "Stopped"
    flags_are() { [ "$(tm display-message -p '#{keypad_cursor_flag} #{keypad_flag} #{mouse_any_flag} #{alternate_on}')" = "$1" ]; }
    poll flags_are "0 0 0 0" || fail "stopped: keypad, mouse and alternate screen not given back"
    tm send-keys "fg" Enter
    menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu after fg"
    poll flags_are "1 1 1 1" || fail "after fg: keypad, mouse and alternate screen not taken again"
    tm send-keys Down
    expect_highlight "an arrow after fg" "Bold on"
    tm send-keys Escape
    expect_text "Esc after fg" "$ "
    tm send-keys "stty -g > tty.after" Enter
    poll test -s "$work/tty.after"
    cmp -s "$work/tty.before" "$work/tty.after" ||
        { fail "after fg and Esc: terminal modes not restored"; cat "$work/tty.before" "$work/tty.after"; }
else
    echo "skipped: the stop and fg check needs bash"
fi

# --- under GNU screen, which holds a lone Esc back while a program asks
# for mouse reports: the menu goes without the mouse there, and Esc ends it.
if command -v screen >/dev/null 2>&1; then
    : > "$work/lpt"
    end_server
    count=$((count + 1))
    sock=molven_test_$$_$count
    tm new-session -d -x 80 -y 24 \
        "cd '$work' && env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color MOLVEN_LPT1='$work/lpt' \
screen -q sh -c \"'$BIN_DIR/molven' menu; echo status=\\\$? > screen.status\"; sleep 600"
    watch_script
    expect_text "under screen: the menu" "Reset"
    tm send-keys Down Enter
    expect_printed "under screen: an entry sent" "27 69 7"
    tm send-keys Escape
    poll test -s "$work/screen.status" || fail "under screen: Esc does not end the menu"
    [ "$(cat "$work/screen.status" 2>/dev/null)" = "status=0" ] || fail "under screen: $(cat "$work/screen.status" 2>/dev/null)"
else
    echo "skipped: molven under GNU screen (no screen)"
fi

finish
