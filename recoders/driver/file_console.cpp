#include "file_console.h"

#include "console.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t highest_percent = 100;

// The file's line so far, for the copy of the question on standard error.
std::string g_line;
// The value the percent display shows: a new one is flushed at once, so a
// person sees the progress while the console otherwise gathers its output.
std::uint64_t g_percent_shown = 0;
// A copy streamed into a device or FIFO: the recoding shows half its value,
// and the line's end is held back until the streaming is done.
bool g_streamed = false;
bool g_end_held = false;

void show_percent(std::uint64_t value)
{
    value = std::min(value, highest_percent);
    if (value == g_percent_shown)
        return;
    g_percent_shown = value;
    char text[3 + 20];
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::size_t n = static_cast<std::size_t>(end - digits);
    std::size_t pad = n < 3 ? 3 - n : 0;
    std::memcpy(text, "\b\b\b  ", 3 + pad);
    std::memcpy(text + 3 + pad, digits, n);
    console_write(std::string_view(text, 3 + pad + n));
    console_flush();
}

// Writes all of text to standard error; a failure there changes nothing.
void write_to_standard_error(std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

void begin_file_line(std::string_view name)
{
    g_line = escaped_control_bytes(name);
    console_write_data(name);
}

void continue_file_line(std::string_view text)
{
    g_line += escaped_control_bytes(text);
    console_write_data(text);
}

namespace {

constexpr int escape = 27;
// The longest escape sequence read to its end.
constexpr int longest_sequence = 32;
// A key that answers nothing: an arrow, a function key, Alt and a letter.
constexpr int sequence_key = -100;

// The next key of the question. An Esc with nothing behind it at once is
// the Esc key; one that a sequence follows (the terminal's way of sending
// an arrow or a function key, or Alt with a letter) is read whole and
// answers nothing, so that its tail is not taken for keys.
int read_answer_key(unsigned continues_seen)
{
    const int key = console_read_key(-1, continues_seen);
    // Keys from a pipe or a file come all at once: an Esc there is the key.
    if (key != escape || !isatty(STDIN_FILENO))
        return key;
    const int delay = console_escape_delay_ms();
    const int next = console_read_key(delay, continues_seen);
    if (next < 0 || next == escape)
        return escape;
    if (next == '[') {
        // CSI: parameters and intermediates up to a final byte 0x40..0x7E.
        for (int i = 0; i < longest_sequence; ++i) {
            const int c = console_read_key(delay, continues_seen);
            if (c < 0 || (c >= 0x40 && c <= 0x7E))
                break;
        }
    } else if (next == 'O') {
        console_read_key(delay, continues_seen); // SS3: one final byte
    }
    return sequence_key;
}

// Writes the question after the line: on standard error too when asked.
void show_question(std::string_view question, bool also_on_error)
{
    console_write(question);
    if (also_on_error) {
        console_flush();
        write_to_standard_error(g_line);
        write_to_standard_error(question);
    }
}

// After a stop and a continue (Ctrl-Z and fg) the shell has written its own
// lines: the file's line and the question are written again, over the line
// the cursor is on, where the user looks.
void show_question_again(std::string_view question, bool also_on_error)
{
    if (isatty(STDOUT_FILENO)) {
        console_column_one();
        console_clear_to_line_end();
        console_write(g_line);
        console_write(question);
    }
    if (also_on_error) {
        console_flush();
        write_to_standard_error("\r");
        write_to_standard_error(g_line);
        write_to_standard_error(question);
    }
}

} // namespace

namespace {
void (*g_before_question)() = nullptr;
} // namespace

void before_each_question(void (*hook)())
{
    g_before_question = hook;
}

bool ask_confirmation(std::string_view question, int backspaces)
{
    if (g_before_question)
        g_before_question();
    // A user whose output goes to a log still sees what is asked.
    const bool also_on_error = !isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
    unsigned continues = console_continue_count();
    // What was typed on the terminal before the question shows (a word meant
    // for the shell after the run) is no answer to it: dropped right before
    // the question is written. Answers from a pipe or a file are read as
    // they come.
    console_flush();
    if (isatty(STDIN_FILENO))
        tcflush(STDIN_FILENO, TCIFLUSH);
    show_question(question, also_on_error);
    console_flush();
    int key;
    for (;;) {
        key = read_answer_key(continues);
        if (key == key_after_stop) {
            continues = console_continue_count();
            show_question_again(question, also_on_error);
            continue;
        }
        if (key == 'T' || key == 't' || key == 'N' || key == 'n' || key == escape || key == key_input_ended)
            break;
    }
    const bool yes = key == 'T' || key == 't';
    if (also_on_error) {
        const char answer[] = {yes || key == 'n' ? static_cast<char>(key) : 'N', '\n'};
        write_to_standard_error(std::string_view(answer, sizeof answer));
    }
    console_backspace(backspaces);
    console_clear_to_line_end();
    return yes;
}

void clear_file_line()
{
    console_column_one();
    console_clear_to_line_end();
}

void begin_percent_display()
{
    g_percent_shown = 0;
    console_write("   0%\b");
    console_flush();
}

void update_percent_display(std::uint64_t value)
{
    value = std::min(value, highest_percent);
    show_percent(g_streamed ? value / 2 : value);
}

void end_percent_display()
{
    if (g_streamed) {
        g_end_held = true;
        return;
    }
    console_write("\b\b\b    \r\n");
}

void begin_streamed_percent()
{
    g_streamed = true;
    g_end_held = false;
}

void update_streamed_percent(std::uint64_t done, std::uint64_t total)
{
    if (g_end_held && total > 0)
        show_percent(highest_percent / 2 + done * (highest_percent / 2) / total);
}

void end_streamed_percent(StreamEnd end)
{
    g_streamed = false;
    if (g_end_held && end == StreamEnd::whole)
        end_percent_display();
    g_end_held = false;
}
