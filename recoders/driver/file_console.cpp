#include "file_console.h"

#include "console.h"

#include <charconv>

bool ask_confirmation(std::string_view question, int backspaces)
{
    console_write(question);
    int key;
    do
        key = console_read_key();
    while (key >= 0 && key != 'T' && key != 't' && key != 'N' && key != 'n');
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
    console_write("   0%\b");
}

void update_percent_display(std::uint64_t value)
{
    // Called once per record: formatted by hand into one piece, no stream.
    char text[3 + 24] = {'\b', '\b', '\b'};
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    size_t n = static_cast<size_t>(end - digits);
    size_t pad = n < 3 ? 3 - n : 0;
    char* out = text + 3;
    for (size_t i = 0; i < pad; ++i)
        *out++ = ' ';
    for (size_t i = 0; i < n; ++i)
        *out++ = digits[i];
    console_write(std::string_view(text, static_cast<size_t>(out - text)));
}

void end_percent_display()
{
    console_write("\b\b\b    \r\n");
}
