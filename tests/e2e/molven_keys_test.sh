#!/bin/sh
# molven's keys as the user meant them on every terminal: Ctrl-Z, Ctrl-J,
# Find and Select, the keypad's digits in application mode, letters, F1 and
# ?, F10; pasted text that is never keys; the entry names in the code page
# LT_DOS_CODEPAGE names; the terminal's own size over COLUMNS and LINES; the
# TERM an unknown terminal has; every ending signal gives the terminal back.
set -u
: "${SOURCE_DIR:?}"
. "$SOURCE_DIR/tests/e2e/molven_tmux.sh"

reset_bytes="27 64 7"
bold_on_bytes="27 69 7"
bold_off_bytes="27 70 7"
form_feed_bytes="12 7"
name_bytes="119 105 116 104 32 99 111 108 111 110 58 27 7"

# --- keys per TERM: each case starts from Home (ESC [ 1 ~), sends its keys
# (hexadecimal bytes, Enter among them), and the entry that goes out is the
# one the keys lead to. MENU.KLM: Reset, Bold on, Bold off on the left; Form
# feed, Name on the right.
key_cases() {
    cat <<'CASES'
Ctrl-Z is Down|1a 0d|bold_on
Ctrl-J is Enter|0a|reset
Select (ESC [ 4 ~) is End|1b 5b 34 7e 0d|name
keypad 2 is Down|1b 4f 72 0d|bold_on
keypad 8 is Up (wraps to the last)|1b 4f 78 0d|name
keypad 6 is Right|1b 4f 76 0d|form_feed
keypad 4 is Left (wraps to the left column's foot)|1b 4f 74 0d|bold_off
keypad 1 is End|1b 4f 71 0d|name
keypad 7 is Home|1b 5b 34 7e 1b 4f 77 0d|reset
keypad 3 is PgDn|1b 4f 73 0d|bold_off
keypad 9 is PgUp (wraps to the last)|1b 4f 79 0d|name
a letter: the next entry it begins|66 0d|form_feed
a capital letter, twice|42 42 0d|bold_off
a letter from the last entry wraps|1b 5b 34 7e 72 0d|reset
a letter no entry begins leaves the highlight|7a 0d|reset
F1 shows the keys, a key closes them|1b 4f 50 20 0d|reset
? shows the keys, a key closes them|3f 20 0d|reset
CASES
}

bytes_of() {
    case $1 in
    reset) echo "$reset_bytes" ;;
    bold_on) echo "$bold_on_bytes" ;;
    bold_off) echo "$bold_off_bytes" ;;
    form_feed) echo "$form_feed_bytes" ;;
    name) echo "$name_bytes" ;;
    esac
}

for term in xterm-256color screen tmux-256color vt100 vt220 linux putty rxvt-unicode; do
    if ! infocmp "$term" >/dev/null 2>&1; then
        echo "skipped TERM=$term: no terminfo entry on this machine"
        continue
    fi
    : > "$work/lpt"
    start 80 24 $term "$work/lpt" menu
    menu_rows | sed 's/LPT2/LPT1/' | expect_screen "$term: menu"
    key_cases > "$work/cases"
    while IFS='|' read -r what keys entry; do
        : > "$work/lpt"
        # shellcheck disable=SC2086
        tm send-keys -H 1b 5b 31 7e $keys
        expect_printed "$term: $what" "$(bytes_of "$entry")"
    done < "$work/cases"
    tm send-keys -H 1b 5b 32 31 7e
    expect_text "$term: F10 ends like Esc" "status=0"
done

# --- the keys pop-up says what the keys do
start 80 24 tmux-256color "$work/lpt" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu before F1"
tm send-keys F1
expect_text "F1: the keys pop-up" "Esc, F10                 quit"
tm send-keys Escape
poll sh -c "! tmux -L '$sock' capture-pane -p | grep -qF 'Press any key.'" || fail "a key closes the keys pop-up"
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "the menu after the keys pop-up"
tm send-keys Escape
expect_ended "Esc after the keys pop-up" 0

# --- pasted text is never keys: five lines pasted send nothing, the menu
# stays, and the next Enter sends once
: > "$work/lpt"
start 80 24 tmux-256color "$work/lpt" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu before a paste"
tm set-buffer "$(printf 'one\ntwo\nthree\nfour\nfive\n')"
tm paste-buffer -p
tm send-keys Down
expect_highlight "a key after the paste" "Bold on"
[ "$(printed)" = "" ] || fail "pasted lines sent \"$(printed)\""
tm send-keys Enter
expect_printed "Enter after the paste sends once" "$bold_on_bytes"
tm send-keys Escape
expect_ended "Esc after the paste" 0

# --- the entry names and the caption in the DOS code page: CP437 unless
# LT_DOS_CODEPAGE names another
printf 'KELMAR FILE: \265\330uolas\r\nBold on=27,69\r\n\276ilas=12\r\n' > "$work/LT.KLM"
codepage_cases() {
    cat <<'CASES'
|╡╪uolas|╛ilas
CP775|Ąžuolas|Šilas
no-such-code-page|╡╪uolas|╛ilas
CASES
}
codepage_cases > "$work/cases"
while IFS='|' read -r codepage caption name; do
    molven_env="LT_DOS_CODEPAGE=$codepage"
    start 80 24 tmux-256color "$work/lpt" LT
    molven_env=
    expect_text "LT_DOS_CODEPAGE=$codepage: the caption" "═ $caption on LPT1 ═"
    expect_text "LT_DOS_CODEPAGE=$codepage: the name" "$name"
    tm send-keys Escape
    expect_ended "LT_DOS_CODEPAGE=$codepage: Esc" 0
done < "$work/cases"

# --- a port named by the system (a device path) is shown in the
# terminal's character set, whatever the names' code page
for codepage in "" CP775; do
    molven_env="LT_DOS_CODEPAGE=$codepage"
    start 80 24 tmux-256color "$work/lpt" menu "$work/špausdintuvas"
    molven_env=
    expect_text "the port path with š, LT_DOS_CODEPAGE=$codepage" "═ Epson LQ-550 on $work/špausdintuvas ═"
    tm send-keys Escape
    expect_ended "Esc after the port path with š" 0
done

# --- the terminal's own size counts, not COLUMNS and LINES exported
molven_env="COLUMNS=79 LINES=10"
start 80 24 tmux-256color "$work/lpt" menu
molven_env=
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "80x24 with COLUMNS=79 LINES=10 exported"
tm send-keys Escape
expect_ended "Esc with COLUMNS and LINES exported" 0

# --- an unknown terminal is named
start 80 24 no-such-terminal "$work/lpt" menu
expect_ended "an unknown TERM" 1 "Error: the menu does not know this terminal (TERM=no-such-terminal)."
expect_restored "an unknown TERM"

# --- every other signal that ends molven gives the terminal back
expect_signal_restores USR1 USR2 ALRM VTALRM PROF XCPU

finish
