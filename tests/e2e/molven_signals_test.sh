#!/bin/sh
# molven and every signal that ends it: those that end a program when asked,
# those of a fault sent from outside, those the system sends on an event,
# and the real-time ones (the first and the last). Each, sent while the menu
# is up, ends molven with the terminal's modes as before (stty), the normal
# screen back, the cursor shown, the keypad and the mouse in their normal
# modes (tmux's pane flags).
set -u
: "${SOURCE_DIR:?}"
. "$SOURCE_DIR/tests/e2e/molven_tmux.sh"

# 16 is SIGSTKFLT, which not every kill names. A sanitizer build's runtime
# would take SIGSEGV, SIGBUS and SIGFPE for its own reports: here they are
# molven's, as in a plain build.
molven_env="ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
expect_signal_restores ILL TRAP BUS FPE SEGV SYS IO PWR 16 34 64
molven_env=

finish
