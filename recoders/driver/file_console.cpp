#include "file_console.h"

#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t highest_percent = 100;

// The file's line so far, for the copy of the question on standard error.
std::string g_line;
// The value the percent display shows: a new one is flushed at once, so a
// person sees the progress while the console otherwise gathers its output.
std::uint64_t g_percent_shown = 0;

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

bool ask_confirmation(std::string_view question, int backspaces)
{
    console_write(question);
    // A user whose output goes to a log still sees what is asked.
    const bool also_on_error = !isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
    if (also_on_error) {
        console_flush();
        write_to_standard_error(g_line);
        write_to_standard_error(question);
    }
    int key;
    do
        key = console_read_key();
    while (key >= 0 && key != 'T' && key != 't' && key != 'N' && key != 'n');
    if (also_on_error) {
        const char answer[] = {key >= 0 ? static_cast<char>(key) : 'N', '\n'};
        write_to_standard_error(std::string_view(answer, sizeof answer));
    }
    console_backspace(backspaces);
    console_clear_to_line_end();
    return key == 'T' || key == 't';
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

void end_percent_display()
{
    console_write("\b\b\b    \r\n");
}
