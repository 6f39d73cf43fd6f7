#!/bin/sh
# molven while an entry goes out: Esc stops it after the byte in progress
# and the status row says how many bytes went; a printer that is not ready
# is named on the status row with the system's reason, under the pop-up and
# after it.
set -u
: "${SOURCE_DIR:?}"
. "$SOURCE_DIR/tests/e2e/molven_tmux.sh"

last_row() { tm capture-pane -p | sed -n 24p; }
# The row holds 80 columns: a reason that names a long path (a long TMPDIR)
# is cut there.
last_row_is() { [ "$(last_row)" = "$(printf '%s' "$1" | cut -c 1-80)" ]; }

# --- Esc during a long entry: 240 bytes, each after molven's own 20 ms
# pause, so the entry takes at least 4.8 s; Esc is sent once the sending
# row shows.
start_long_send 240 "$(printf 'Short=65\r\n')"
tm send-keys Escape
stopped_row() { last_row | grep -qE '^Stopped: [0-9]+ of 240 bytes of Long sent *$'; }
poll stopped_row || fail "Esc during the send: the last row is \"$(last_row)\""
went=$(last_row | sed 's/^Stopped: \([0-9]*\) .*/\1/')
[ "$(wc -c < "$work/lpt")" -eq "${went:-x}" ] || fail "Esc: $went bytes said, $(wc -c < "$work/lpt") on the printer"
[ "${went:-240}" -lt 240 ] || fail "Esc stopped nothing"
tail -c 1 "$work/lpt" | od -An -tu1 | grep -q ' 7$' && fail "a BEL after the stopped entry"
expect_highlight "the menu stays after Esc stopped the send" "Long"
# The reason stays on the row until the next send.
tm send-keys Down
expect_highlight "Down after the stopped send" "Short"
stopped_row || fail "the row after the next key: \"$(last_row)\""
tm send-keys Enter
expect_printed "Short after the stopped send" "$(printf '48 %.0s' $(seq "$went") | sed 's/ $//') 65 7"
poll last_row_is "A = 65                     Enter send  Esc quit  F1 keys  arrows, PgUp/PgDn move" ||
    fail "the row after the next send: \"$(last_row)\""
tm send-keys Escape
expect_ended "Esc after the stopped send" 0

# --- why the printer is not ready: PORT|PRINTER (MOLVEN_LPT1, or the port
# argument)|what the last row says, under the pop-up and in the menu after
# it. As root a file without permission bits is still writable: that case
# is left out there.
mkdir "$work/folder"
: > "$work/locked"
chmod 000 "$work/locked"
reason_cases() {
    echo "LPT1|$work/no/such/lpt|LPT1 $work/no/such/lpt: No such file or directory"
    echo "LPT1|$work/folder|LPT1 $work/folder: Is a directory"
    [ "$(id -u)" -ne 0 ] && echo "LPT1|$work/locked|LPT1 $work/locked: Permission denied"
    echo "LPT0|$work/lpt|LPT0: no such port"
    echo "socket://127.0.0.1:1|-|LPT1 socket://127.0.0.1:1: Connection refused"
}
reason_cases > "$work/cases"
while IFS='|' read -r port printer row; do
    start 80 24 tmux-256color "$printer" menu "$port"
    expect_text "$row: menu" "Reset"
    tm send-keys Enter
    expect_text "$row: the pop-up" "Printer not ready."
    poll last_row_is "$row" || fail "$row: under the pop-up the last row is \"$(last_row)\""
    tm send-keys x
    poll sh -c "! tmux -L '$sock' capture-pane -p | grep -qF 'Printer not ready.'" || fail "$row: the pop-up stays after a key"
    poll last_row_is "$row" || fail "$row: in the menu the last row is \"$(last_row)\""
    tm send-keys Down
    expect_highlight "$row: Down" "Bold on"
    last_row_is "$row" || fail "$row: after Down the last row is \"$(last_row)\""
    tm send-keys Escape
    expect_text "$row: Esc" "status=0"
done < "$work/cases"

# --- Esc stops the send and the picks queued behind it: three Enters typed
# at once, then Esc during the first send; nothing goes out after the Esc.
{
    printf 'KELMAR FILE: Slow\r\n'
    printf "Long='%s'\r\n" "$(printf "%0240d" 0)"
} > "$work/LONG.KLM"
: > "$work/lpt"
start 80 24 tmux-256color "$work/lpt" LONG
expect_text "menu of the long entry" "Long"
tm send-keys Enter Enter Enter
expect_text "the sending row" "Sending Long to $work/lpt: "
tm send-keys Escape
poll stopped_row || fail "Esc with queued Enters: the last row is \"$(last_row)\""
went=$(last_row | sed 's/^Stopped: \([0-9]*\) .*/\1/')
expect_highlight "the menu after Esc with queued Enters" "Long"
# Down and Up go through the menu's key wait: an Enter left queued would
# have sent the entry again by then.
tm send-keys Down Up
expect_highlight "keys after the stopped send" "Long"
stopped_row || fail "a queued Enter sent again: the last row is \"$(last_row)\""
[ "$(wc -c < "$work/lpt")" -eq "${went:-x}" ] || fail "Esc with queued Enters: $went bytes said, $(wc -c < "$work/lpt") on the printer"
tm send-keys Escape
expect_ended "Esc after the stopped send with queued Enters" 0

# --- keys typed while a send fails (a name that is never answered, 3 s)
# never close the pop-up: it stays until a key pressed after it came, and
# the reason stays on the status row.
reason="LPT1 socket://printer.test: the name service gave no answer within 3 s"
molven_env="LD_PRELOAD=$BIN_DIR/../tests/libmolven_never_resolves.so ASAN_OPTIONS=verify_asan_link_order=0"
start 80 24 tmux-256color "$work/lpt" menu socket://printer.test
molven_env=
expect_text "menu of the unanswered name" "Reset"
tm send-keys Enter
expect_text "the send waits for the name" "Sending Reset to socket://printer.test"
tm send-keys x Down x
expect_text "the pop-up after keys during the send" "Printer not ready."
sleep 2
shows_text "Printer not ready." || fail "the pop-up went with the keys typed before it"
last_row_is "$reason" || fail "under the pop-up the last row is \"$(last_row)\""
tm send-keys Down
poll sh -c "! tmux -L '$sock' capture-pane -p | grep -qF 'Printer not ready.'" || fail "the pop-up stays after a key"
expect_highlight "the key that closed the pop-up does nothing else" "Reset"
last_row_is "$reason" || fail "in the menu the last row is \"$(last_row)\""
tm send-keys Escape
expect_ended "Esc after the unanswered name" 0

# --- text pasted where the terminal does not mark it (tmux's send-keys
# writes it at once, without bracketed paste's marks) is never keys: its
# letters move nothing, its line ends send nothing.
: > "$work/lpt"
start 80 24 tmux-256color "$work/lpt" menu
menu_rows | sed 's/LPT2/LPT1/' | expect_screen "menu before the paste"
tm send-keys -l "$(printf 'Form feed\rBold on\rName\r')"
tm send-keys Down
expect_highlight "Down after the paste" "Bold on"
[ -s "$work/lpt" ] && fail "the pasted text sent: $(printed)"
# Keys typed one by one are keys still.
tm send-keys F
expect_highlight "a letter after the paste" "Form feed"
tm send-keys Escape
expect_ended "Esc after the paste" 0

# --- national letters: typed on the terminal, they find the names that
# begin with them in the names' code page, in either case
printf 'KELMAR FILE: LT\r\nBold on=27,69\r\n\276ilas=12\r\n\317uvis=13\r\nZebras=14\r\n' > "$work/LT.KLM"
molven_env="LT_DOS_CODEPAGE=CP775"
start 80 24 tmux-256color "$work/lpt" LT
molven_env=
expect_text "the national names" "Šilas"
tm send-keys -l "š"
expect_highlight "š" "Šilas"
tm send-keys -l "Ž"
expect_highlight "Ž" "Žuvis"
tm send-keys -l "z"
expect_highlight "z is not ž" "Zebras"
tm send-keys -l "ž"
expect_highlight "ž" "Žuvis"
tm send-keys Escape
expect_ended "Esc after the national letters" 0

finish
