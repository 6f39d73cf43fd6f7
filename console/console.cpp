#include "console.h"

#include "deadline.h"
#include "end_signals.h"
#include "fatal_signals.h"
#include "signal_default.h"
#include "terminal_caps.h"
#include "whole_output.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// What is gathered is written out at this size, before every key wait, at
// the end and when asked (console_flush); never on a clock, so that a run
// makes the same writes every time.
constexpr size_t flush_threshold = 1 << 16;

std::string g_out;
bool g_write_failed = false;
std::string g_clear_sequence;

// What the signal handlers below read. The flags are volatile
// sig_atomic_t; the two terminal modes are made in console_open before any
// handler is set and never changed afterwards, so a handler never meets
// them half written.
volatile sig_atomic_t g_terminal_saved = 0;
termios g_saved_terminal{};

volatile sig_atomic_t g_terminal_set = 0;
termios g_run_terminal{};

// The full screen's close while it is open.
void (*g_close_screen)() = nullptr;

volatile sig_atomic_t g_break = 0;
// While a file is changed in place: a signal that came meanwhile.
volatile sig_atomic_t g_holding = 0;
// During a wait that may never end (opening or reading a FIFO): Ctrl-C
// ends the program from the handler itself.
volatile sig_atomic_t g_ending_at_once = 0;
volatile sig_atomic_t g_held_signal = 0;
// How many times the program went on after a stop.
volatile sig_atomic_t g_continues = 0;
bool g_escape_data = false;
// The terminal's character set, as the locale tells it: UTF-8, or one byte
// a character (also where the locale says nothing).
bool g_utf8_terminal = false;

void write_all(const char* data, size_t size)
{
    while (size > 0 && !g_write_failed) {
        ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            g_write_failed = true;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void flush_out()
{
    if (!g_out.empty())
        write_all(g_out.data(), g_out.size());
    g_out.clear();
}

void on_interrupt(int)
{
    g_break = 1;
    if (g_ending_at_once) {
        static constexpr char caret_c[] = "^C\r\n";
        ssize_t ignored = write(STDOUT_FILENO, caret_c, sizeof caret_c - 1);
        (void)ignored;
        if (g_terminal_saved)
            tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
        _exit(exit_interrupted);
    }
}

// What gives the full screen's terminal back from a signal handler: the
// terminfo strings and the terminal mode made ready when it opened. The
// size is set to 0 before the bytes change and back after, so a handler
// never writes them half made.
char g_screen_restore[1024];
volatile sig_atomic_t g_screen_restore_size = 0;
termios g_screen_terminal{};
volatile sig_atomic_t g_screen_terminal_saved = 0;

// Gives the terminal back with async-signal-safe calls only: the full
// screen's modes off and its normal screen shown, then the line mode.
void restore_terminal_from_handler()
{
    if (const sig_atomic_t size = g_screen_restore_size; size > 0) {
        ssize_t ignored = write(STDOUT_FILENO, g_screen_restore, static_cast<size_t>(size));
        (void)ignored;
    }
    if (g_screen_terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_screen_terminal);
    else if (g_terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
}

// Ends the program by the signal's own default action (a core dump where
// that is the default and enabled), the terminal restored and an unfinished
// temporary copy removed first.
void end_by_signal(int sig)
{
    remove_unfinished_outputs();
    restore_terminal_from_handler();
    raise_with_default_action(sig);
}

// Any signal that ends the program waits while a file is changed in place
// or an entry goes to the printer, but one raised by the program's own
// fault (a bad address, abort): the same signals sent from outside wait too.
void on_fatal_signal(int sig, siginfo_t* info, void*)
{
    const bool own_fault = is_fault_signal(sig) && !sent_from_outside(info);
    if (g_holding && !own_fault) {
        g_held_signal = sig;
        return;
    }
    end_by_signal(sig);
}

// Sets the handler for a signal that has its default action (one the
// program was started with ignored stays ignored), without SA_RESTART: a
// blocked read or wait sees the signal.
void catch_fatal_signal(int sig)
{
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
        return;
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = on_fatal_signal;
    sigaction(sig, &sa, nullptr);
}

// Ctrl-Z: the terminal is given back as it was while the program is
// stopped, and set up again when it goes on.
void on_stop(int)
{
    const int saved_errno = errno;
    if (g_terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    raise_with_default_action(SIGTSTP);
    // Here the program goes on again; a second stop waits until the
    // handler is set up again.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    errno = saved_errno;
}

// Also after a stop that the program could not catch (SIGSTOP).
void on_continue(int)
{
    const int saved_errno = errno;
    g_continues = g_continues + 1;
    if (g_terminal_set)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_run_terminal);
    errno = saved_errno;
}

// A standard stream the program was started without keeps its number taken,
// by a descriptor that can neither read nor write: otherwise the next file
// opened would get it, and keys would be read from, or the console written
// into, a table being recoded. Reading it gives the end of input (a
// question's "no"), writing it fails, as with the stream closed.
void hold_closed_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int held = open("/dev/null", O_PATH);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    }
}

// True when the locale's character set is UTF-8; where the locale is not
// installed, when its name says so.
bool locale_is_utf8()
{
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t{})) {
        const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
        freelocale(locale);
        return utf8;
    }
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            std::string name(value);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
        }
    }
    return false;
}

void gathered()
{
    if (g_out.size() >= flush_threshold)
        flush_out();
}

} // namespace

void console_open(KeyInput key_input)
{
    hold_closed_standard_streams();
    const bool single_keys = key_input == KeyInput::single_keys && isatty(STDIN_FILENO)
        && tcgetattr(STDIN_FILENO, &g_saved_terminal) == 0;
    if (single_keys) {
        termios t = g_saved_terminal;
        t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        t.c_lflag |= ISIG;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        g_run_terminal = t;
        g_terminal_saved = 1;
    }
    // No SA_RESTART: a key wait blocked in read() must see the Ctrl-C.
    catch_if_default(SIGINT, on_interrupt);
    for (int sig : fatal_signals())
        if (sig != SIGINT)
            catch_fatal_signal(sig);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    // A write that fails gives its error (a closed pipe; a file at the size
    // limit: "File too large") instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    g_escape_data = isatty(STDOUT_FILENO) != 0;
    g_utf8_terminal = locale_is_utf8();

    g_out.reserve(flush_threshold + 256);
    g_clear_sequence = clear_to_line_end_sequence();

    if (single_keys) {
        g_terminal_set = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &g_run_terminal);
        sa.sa_handler = on_stop;
        sigaction(SIGTSTP, &sa, nullptr);
    }
    // A key wait learns of a stop and a continue, whatever the keys come
    // from, to show its question again.
    if (key_input == KeyInput::single_keys) {
        sa.sa_handler = on_continue;
        sigaction(SIGCONT, &sa, nullptr);
    }
}

void console_break_point()
{
    if (g_break && !g_holding)
        console_check_break();
}

void console_write(std::string_view text)
{
    console_break_point();
    g_out.append(text);
    gathered();
}

void console_backspace(int count)
{
    static constexpr std::string_view backspaces = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
    while (count > 0) {
        int n = count < static_cast<int>(backspaces.size()) ? count : static_cast<int>(backspaces.size());
        console_write(backspaces.substr(0, static_cast<size_t>(n)));
        count -= n;
    }
}

void console_line_end()
{
    console_write("\r\n");
}

void console_line(std::string_view text, LineText kind)
{
    if (kind == LineText::with_names)
        console_write_data(text);
    else
        console_write(text);
    console_line_end();
}

void console_clear_to_line_end()
{
    if (!g_clear_sequence.empty())
        console_write(g_clear_sequence);
    else
        console_break_point();
}

void console_column_one()
{
    console_write("\r");
}

void console_flush()
{
    flush_out();
}

bool console_write_failed()
{
    return g_write_failed;
}

unsigned console_continue_count()
{
    return static_cast<unsigned>(g_continues);
}

int console_read_key(int timeout_ms, unsigned continues_seen)
{
    const Deadline deadline(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
    for (;;) {
        flush_out();
        // SIGINT and SIGCONT stay blocked from the checks until the wait has
        // begun, so a Ctrl-C or a continue that comes in between ends the
        // wait at once instead of being seen only after the next key.
        sigset_t held;
        sigset_t previous;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGCONT);
        sigprocmask(SIG_BLOCK, &held, &previous);
        if (g_break) {
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            console_check_break();
        }
        if (console_continue_count() != continues_seen) {
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            return key_after_stop;
        }
        const int left_ms = deadline.left_ms();
        const timespec left{left_ms / 1000, (left_ms % 1000) * 1000000L};
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = ppoll(&input, 1, timeout_ms < 0 ? nullptr : &left, &previous);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return key_input_ended;
        }
        if (ready == 0)
            return key_timed_out;
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            // Without canonical mode the terminal gives its end-of-input
            // key as a byte: it still means the end.
            if (g_terminal_saved && g_saved_terminal.c_cc[VEOF] != _POSIX_VDISABLE
                && c == g_saved_terminal.c_cc[VEOF])
                return key_input_ended;
            return c;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return key_input_ended;
    }
}

bool console_break_requested()
{
    return g_break != 0;
}

void console_check_break()
{
    if (!g_break)
        return;
    g_out.append("^C\r\n");
    console_exit(exit_interrupted);
}

void console_begin_endless_wait()
{
    flush_out();
    g_ending_at_once = 1;
    // A Ctrl-C that came just before.
    if (g_break) {
        g_ending_at_once = 0;
        console_check_break();
    }
}

void console_end_endless_wait()
{
    g_ending_at_once = 0;
}

void console_hold_signals()
{
    g_holding = 1;
}

int console_held_signal()
{
    return g_held_signal;
}

void console_release_signals()
{
    g_holding = 0;
    if (const int sig = g_held_signal) {
        flush_out();
        end_by_signal(sig);
    }
    console_check_break();
}

namespace {

void append_caret(std::string& shown, unsigned char b)
{
    shown += '^';
    shown += static_cast<char>(b == 127 ? '?' : b + 64);
}

void append_hex(std::string& shown, unsigned char b)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += digits[b >> 4];
    shown += digits[b & 15];
}

// The length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong form, no surrogate, at most U+10FFFF), and its code point; 0
// when it is not one.
std::size_t utf8_sequence(std::string_view text, char32_t& code_point)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || text.size() < length)
        return 0;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    static constexpr char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < lowest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    code_point = c;
    return length;
}

} // namespace

std::string escaped_control_bytes(std::string_view text)
{
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 32 || b == 127) {
            append_caret(shown, b);
            ++i;
        } else if (b < 0x80) {
            shown += static_cast<char>(b);
            ++i;
        } else if (!g_utf8_terminal) {
            // One byte a character: 0x80..0x9F are the C1 controls (0x9B
            // begins a terminal sequence as ESC [ does).
            if (b <= 0x9F)
                append_hex(shown, b);
            else
                shown += static_cast<char>(b);
            ++i;
        } else {
            // UTF-8: a character goes as it is, but a C1 control and a byte
            // of no well-formed character are shown by their bytes.
            char32_t c = 0;
            const std::size_t length = utf8_sequence(text.substr(i), c);
            if (length == 0) {
                append_hex(shown, b);
                ++i;
            } else {
                if (c <= 0x9F)
                    for (std::size_t k = 0; k < length; ++k)
                        append_hex(shown, static_cast<unsigned char>(text[i + k]));
                else
                    shown.append(text.substr(i, length));
                i += length;
            }
        }
    }
    return shown;
}

void console_write_data(std::string_view text)
{
    if (g_escape_data)
        console_write(escaped_control_bytes(text));
    else
        console_write(text);
}

void console_restore_terminal()
{
    if (g_terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
}

void console_set_screen_restore(std::string_view sequence, const termios* terminal)
{
    g_screen_restore_size = 0;
    g_screen_terminal_saved = 0;
    if (!sequence.empty() && sequence.size() <= sizeof g_screen_restore) {
        std::memcpy(g_screen_restore, sequence.data(), sequence.size());
        g_screen_restore_size = static_cast<sig_atomic_t>(sequence.size());
    }
    if (terminal) {
        g_screen_terminal = *terminal;
        g_screen_terminal_saved = 1;
    }
}

void console_set_screen_closer(void (*close_screen)())
{
    g_close_screen = close_screen;
}

void console_exit(int status)
{
    if (void (*close_screen)() = std::exchange(g_close_screen, nullptr))
        close_screen();
    remove_unfinished_outputs();
    flush_out();
    console_restore_terminal();
    std::exit(status);
}

int console_escape_delay_ms()
{
    constexpr int default_delay_ms = 300;
    const char* text = std::getenv("ESCDELAY");
    if (!text || !*text)
        return default_delay_ms;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    return (*end == '\0' && ms >= 0 && ms <= 10000) ? static_cast<int>(ms) : default_delay_ms;
}
