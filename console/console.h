// The line console of molven's start-up lines and of the recoders: text at
// the cursor on standard output, keys from standard input, and the Ctrl-C
// rule (the next write or key wait writes "^C", a line end, and ends the
// program with status 255, the terminal restored).
#pragma once

#include "exit_status.h"

#include <string>
#include <string_view>

struct termios;

/// How standard input is set up when it is a terminal.
enum class KeyInput {
    line,        // left as it is
    single_keys, // non-canonical, no echo, signals kept, for the whole run
};

/// Sets up the console: signal handlers (SIGINT noted for the Ctrl-C rule;
/// every other signal of fatal_signals() restores the terminal, the full
/// screen's modes included, before it ends the program by its default
/// action; a signal the program was started with ignored stays ignored;
/// after SIGTSTP and SIGCONT the terminal mode is set again; SIGPIPE and
/// SIGXFSZ ignored) and the terminal mode of standard input.
/// Called once, at the start of the program.
void console_open(KeyInput key_input);

/// Writes text at the cursor. Pieces are gathered up to 64 KiB and flushed
/// before a key wait, at the end and by console_flush (never on a clock, so a
/// run makes the same writes every time).
void console_write(std::string_view text);
/// Writes `count` backspaces (byte 8).
void console_backspace(int count = 1);
/// Writes a line end, CR LF.
void console_line_end();
/// What a line holds: text of the program's own, or text with names from
/// data in it (written as console_write_data writes them).
enum class LineText { own, with_names };
/// Writes a line: the text, then CR LF. The one line writer of the programs'
/// messages.
void console_line(std::string_view text, LineText kind = LineText::own);
/// Clears from the cursor to the end of the line: the terminal's own sequence
/// when standard output is a terminal, nothing otherwise.
void console_clear_to_line_end();
/// Moves the cursor to column 1 of its row (CR).
void console_column_one();
/// Writes out what has been gathered.
void console_flush();
/// True once a write to standard output has failed (a closed pipe, a full
/// disk). The console goes on discarding output; the run's status tells.
bool console_write_failed();

/// What console_read_key gives when no key came.
constexpr int key_input_ended = -1; // the end of input, or it cannot be read
constexpr int key_timed_out = -2;   // the time given passed first
constexpr int key_after_stop = -3;  // stopped and continued: show again what waits

/// How many times the program has gone on after a stop (Ctrl-Z and fg).
unsigned console_continue_count();
/// Reads one key without echo: a byte 0..255; key_input_ended at the end of
/// input (on a terminal also at its end-of-input key, Ctrl-D, which the key
/// mode does not act on); key_timed_out when `timeout_ms` (-1: no limit)
/// passed first; key_after_stop when console_continue_count() is no longer
/// `continues_seen`, so that what was asked before the stop is shown again.
int console_read_key(int timeout_ms, unsigned continues_seen);

/// True when Ctrl-C has been pressed and not yet acted on.
bool console_break_requested();
/// Acts on a pending Ctrl-C: "^C", a line end, terminal restored, status 255.
void console_check_break();
/// Acts on a pending Ctrl-C unless signals are held (a file changed in
/// place is finished first), as every write does: for long work that
/// writes nothing.
void console_break_point();

/// How long after an Esc the rest of a key's escape sequence may come, in
/// milliseconds: ESCDELAY when it holds one (0..10000), else 300. An Esc
/// with nothing behind it within that time is the Esc key.
int console_escape_delay_ms();

/// Flushes, restores the terminal and ends the program with `status`.
/// Every early end (this, Ctrl-C, any other caught signal) first removes
/// the temporary files of outputs that are not whole yet. A full screen
/// that is open is closed before anything else, so that what is written
/// last lands on the normal screen.
[[noreturn]] void console_exit(int status);

/// What closes the full screen: set by the full screen when it opens and
/// cleared (nullptr) when it closes; console_exit calls it. The line console
/// knows the full screen by this alone.
void console_set_screen_closer(void (*close_screen)());

/// Between these two the program waits on something that may never end
/// (a code table that is a FIFO, /dev/zero) and has nothing to finish or
/// remove: Ctrl-C ends it at once, "^C", a line end, status 255. What was
/// gathered is written first.
void console_begin_endless_wait();
void console_end_endless_wait();

/// Between these two, a file is being changed in place (or an entry goes to
/// the printer): Ctrl-C and every other caught signal are noted but take
/// effect only at console_release_signals, when the work is whole (then
/// "^C" and status 255, or the signal's own end). A fault of the program
/// itself (SIGSEGV, SIGBUS, abort ...) is never held; the same signals
/// sent from outside are.
void console_hold_signals();
void console_release_signals();
/// The signal noted while held and not yet acted on; 0 when none.
int console_held_signal();

/// What gives the full screen's terminal back when a signal ends the
/// program: the bytes that leave its modes (made ready from the terminfo
/// when it opens) and the terminal mode it found; an empty sequence and
/// nullptr when it closes. A sequence over 1 KiB is not kept.
void console_set_screen_restore(std::string_view sequence, const termios* terminal);

/// Writes text that comes from data (a file name): on a terminal, control
/// bytes are shown as visible escapes (^[ for ESC, ^? for DEL), never sent
/// raw; to a pipe or file the bytes go unchanged.
void console_write_data(std::string_view text);
/// The text with its control bytes as visible escapes (^[ for ESC).
std::string escaped_control_bytes(std::string_view text);
/// Puts standard input back into the mode it had before console_open.
void console_restore_terminal();
