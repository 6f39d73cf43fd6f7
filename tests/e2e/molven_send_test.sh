#!/bin/sh
# molven while an entry goes out: Esc stops it after the byte in progress
# and the status row says how many bytes went; a printer that is not ready
# is named on the status row with the system's reason, under the pop-up and
# after it.
set -u
: "${SOURCE_DIR:?}"
. "$SOURCE_DIR/tests/e2e/molven_tmux.sh"

last_row() { tm capture-pane -p | sed -n 24p; }
last_row_is() { [ "$(last_row)" = "$1" ]; }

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

finish
