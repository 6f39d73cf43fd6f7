#!/bin/sh
# molven in a real terminal: the menu as drawn, picks and the bytes on the
# printer, control keys in raw mode, the pop-up, the mouse, scrolling, sizes,
# start-up errors and signals.
set -u
: "${SOURCE_DIR:?}"
. "$SOURCE_DIR/tests/e2e/molven_tmux.sh"
# --- the menu as drawn, picking, the bytes on the printer, Esc
start 80 24 tmux-256color "$work/lpt" menu lpt2
{ menu_rows; echo; } | expect_screen "menu at 80x24"
expect_highlight "first opening" "Reset"
[ "$(tm display-message -p '#{cursor_flag}')" = 0 ] || fail "cursor shown over the menu"
tm capture-pane -p -e | head -n 1 | grep -qF "${esc}[92m Epson LQ-550 on LPT2 " || fail "header in light green"
tm send-keys Down Enter
expect_printed "Bold on sent with BEL" "27 69 7"
expect_highlight "reopened on the entry sent" "Bold on"
tm send-keys Enter
expect_printed "Enter sends it again" "27 69 7 27 69 7"
tm send-keys Right Enter
expect_printed "the name after its first colon goes out" "27 69 7 27 69 7 119 105 116 104 32 99 111 108 111 110 58 27 7"
tm send-keys Escape
expect_ended "Esc gives the screen back" 0
expect_restored "Esc"

# --- control keys reach the menu in raw mode: Ctrl-C is PgDn, Ctrl-Z Down,
# Ctrl-S Left, Ctrl-Q C the last entry
: > "$work/lpt"
start 80 24 tmux-256color "$work/lpt" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu on LPT1"
tm send-keys C-c
expect_highlight "Ctrl-C" "Bold off"
tm send-keys C-z
expect_highlight "Ctrl-Z" "Form feed"
tm send-keys C-s
expect_highlight "Ctrl-S" "Reset"
tm send-keys C-q c
expect_highlight "Ctrl-Q C" "Name"
tm send-keys Home C-q C-c Enter
expect_printed "Ctrl-Q Ctrl-C picks the last entry" "119 105 116 104 32 99 111 108 111 110 58 27 7"
tm send-keys Escape
expect_ended "Esc after control keys" 0

# --- a printer that cannot be opened: the pop-up stays until a key pressed
# after it came, and that key only closes it
start 80 24 tmux-256color "$work/no/such/printer" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu before the pop-up"
tm send-keys Enter
expect_text "the pop-up" "Printer not ready."
popup_screen() {
    cat <<'SCREEN'




                              ╔════════════════════╗
                              ║ Printer not ready. ║
                              ╚════════════════════╝

SCREEN
}
popup_screen | expect_screen "the pop-up over the removed menu"
sleep 2
popup_screen | expect_screen "the pop-up still there after 2 s"
tm send-keys Down
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu after the pop-up"
expect_highlight "the key that closed the pop-up does nothing else" "Reset"
tm send-keys Down
expect_highlight "the next key moves the highlight" "Bold on"
tm send-keys Enter
expect_text "the pop-up again" "Printer not ready."
tm send-keys Escape
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu after the pop-up closed by Esc"
tm send-keys Escape
expect_ended "Esc after the pop-up ends the menu" 0
[ -e "$work/no" ] && fail "a printer path was created"

# --- the mouse: a click moves the highlight, a second click on it sends
# it, the right button sends the highlighted entry
: > "$work/lpt"
start 80 24 tmux-256color "$work/lpt" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu for the mouse"
click 50 3
expect_highlight "a click on Name" "Name"
click 60 3
expect_printed "a click on the highlighted entry" "119 105 116 104 32 99 111 108 111 110 58 27 7"
click 10 4
expect_highlight "a click on Bold off" "Bold off"
click 70 20 2
expect_printed "the right button" "119 105 116 104 32 99 111 108 111 110 58 27 7 27 70 7"
click 10 1
click 79 4
expect_highlight "clicks on the frame and a blank cell" "Bold off"
tm send-keys Escape
expect_ended "Esc after the mouse" 0

# --- 100 entries: the rows scroll, with the scroll bar when there is a
# mouse and with the hint when there is none
{
    printf 'KELMAR FILE\r\n'
    i=1
    while [ $i -le 100 ]; do
        printf 'E%d=%d\r\n' $i $i
        i=$((i + 1))
    done
} > "$work/HUNDRED.KLM"
start 80 24 tmux-256color "$work/lpt" HUNDRED
expect_screen "scroll bar" <<'SCREEN'
╔═════════════════════════════KELMAR FILE on LPT1 ═════════════════════════════↑
║                  E1                                     E51                  ▓
║                  E2                                     E52                  ║
SCREEN
tm send-keys PageDown
expect_highlight "PgDn" "E22"
# The list pages above the terminal's last row, which stays the status
# row's whatever the number of entries.
tm capture-pane -p | sed -n '2p;22p;23p;24p' | sed 's/ *$//' > "$work/actual"
cat > "$work/expected" <<'SCREEN'
║                  E2                                     E52                  ║
║                  E22                                    E72                  ║
╚══════════════════════════════════════════════════════════════════════════════↓
SYN = 22                   Enter send  Esc quit  F1 keys  arrows, PgUp/PgDn move
SCREEN
same_as_expected "scrolled by one row"
# The wheel (buttons 4 and 5 in the terminal's mouse code) moves the
# highlight a row.
wheel() { tm send-keys -H 1b 5b 4d "$(printf '%x' $(($1 + 32)))" 4b 2a; }
wheel 65
expect_highlight "the wheel down" "E23"
wheel 64
wheel 64
expect_highlight "the wheel up" "E21"
click 80 22
expect_highlight "the foot of the scroll bar" "E50"
tm capture-pane -p | sed -n 22p | grep -q '▓$' || fail "slider at the foot"
tm send-keys Escape

start 80 24 cygwin "$work/lpt" HUNDRED
tm send-keys End
expect_highlight "End" "E100"
expect_screen "hint on the bottom frame row without a mouse" <<'SCREEN'
╔═════════════════════════════KELMAR FILE on LPT1 ═════════════════════════════╗
║                  E30                                    E80                  ║
SCREEN
tm capture-pane -p | sed -n 23p > "$work/actual"
echo "╚═══════════════════════════════════════════════════════════════ ↑  for more ══╝" > "$work/expected"
same_as_expected "hint after End"
tm send-keys Escape

# --- a larger terminal, resized while the menu is up; a smaller one
start 100 30 tmux-256color "$work/lpt" menu lpt2
{ menu_rows; echo; } | expect_screen "menu at 100x30"
tm resize-window -x 120 -y 40
tm resize-window -x 90 -y 26
{ menu_rows; echo; } | expect_screen "menu after resizing"
tm send-keys Escape
# tmux itself may move the lines of the normal screen when it is resized.
expect_text "Esc at 90x26" "status=0"
tm capture-pane -p | grep -qF "MOLVEN - printer commands from a .KLM file" || fail "title after resizing"
tm capture-pane -p | grep -qF "Reset" && fail "menu left after Esc at 90x26"

start 79 24 tmux-256color "$work/lpt" menu
expect_ended "a terminal of 79 columns" 1 "Error: the menu needs a terminal of at least 80 columns and 24 rows."
expect_restored "refused terminal"

start 80 23 tmux-256color "$work/lpt" menu
expect_ended "a terminal of 23 rows" 1 "Error: the menu needs a terminal of at least 80 columns and 24 rows."

# --- start-up errors as the terminal shows them
start 80 24 tmux-256color "$work/lpt"
expect_ended "no argument" 1 "Usage: MOLVEN <printer_name[.KLM]> [LPTn]"

start 80 24 tmux-256color "$work/lpt" nothing lpt2
expect_ended "no such file" 1 "File nothing.KLM not found."

# An error line shows the entry's control bytes escaped and its code page
# 437 letters in the terminal's charset: the bytes cannot wipe the screen or
# leave the terminal blinking.
printf "KELMAR FILE\r\nClear=27,'[2J',27,'[H',27,'[5m','BLINK \204',x\r\n" > "$work/BAD.KLM"
start 80 24 tmux-256color "$work/lpt" BAD
expect_ended "an error line on a terminal" 1 "Error: Clear:^[[2J^[[H^[[5mBLINK ä x - bad number."
tm capture-pane -p -e | grep -qF "${esc}[5m" && fail "the error line left the terminal blinking"

printf 'KELMAR FILE: Epson\r\n' > "$work/EMPTY.KLM"
start 80 24 tmux-256color "$work/lpt" empty
expect_ended "a file without entries" 1 "Error: empty.KLM holds no commands."

start 80 24 tmux-256color "$work/lpt" menu LPTX
expect_ended "a port argument that names no port" 1 "Usage: MOLVEN <printer_name[.KLM]> [LPTn]"

# PRN, DOS's own name of the first port, is LPT1
start 80 24 tmux-256color "$work/lpt" menu PRN
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "PRN is LPT1"
tm send-keys Escape
expect_ended "Esc after PRN" 0

# --- a device path as the port: named in the header, and the bytes go there
: > "$work/usb_lp0"
start 80 24 tmux-256color "$work/lpt" menu "$work/usb_lp0"
expect_text "a device path in the header" "Epson LQ-550 on $work/usb_lp0 "
tm send-keys Enter
poll test -s "$work/usb_lp0" || fail "nothing sent to the device path"
[ "$(od -An -tu1 "$work/usb_lp0" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')" = "27 64 7" ] ||
    fail "the device path got \"$(od -An -tu1 "$work/usb_lp0")\""
tm send-keys Escape
expect_ended "Esc after the device path" 0

# --- a SIGTERM while the menu is up gives the terminal back
start 80 24 tmux-256color "$work/lpt" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu before SIGTERM"
signal_molven TERM
expect_text "SIGTERM ends molven" "status=143"
expect_screen "SIGTERM gives the screen back" <<'SCREEN'
before
MOLVEN - printer commands from a .KLM file
SCREEN
tm capture-pane -p | grep -qF "Reset" && fail "menu left after SIGTERM"
expect_restored "SIGTERM"

# --- a SIGINT from outside (the terminal's Ctrl-C is a key here): "^C" on
# the normal screen and status 255
start 80 24 tmux-256color "$work/lpt" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu before SIGINT"
signal_molven INT
expect_ended "SIGINT" 255 "^C"
expect_restored "SIGINT"


finish
