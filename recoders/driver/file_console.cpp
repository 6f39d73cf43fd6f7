#include "file_console.h"

#include "console.h"

#include <algorithm>
#include <charconv>
#include <cstring>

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

namespace {

// The value the display shows: a new one is flushed at once, so a person
// sees the progress while the console otherwise gathers its output.
std::uint64_t g_shown_percent = 0;

void show_percent(std::uint64_t value)
{
    if (value != g_shown_percent) {
        g_shown_percent = value;
        console_flush();
    }
}

// One update into `out` (room for 3 + 20 bytes): three backspaces and the
// value right-aligned in three columns. Returns its length.
std::size_t format_percent_update(std::uint64_t value, char* out)
{
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::size_t n = static_cast<std::size_t>(end - digits);
    std::size_t pad = n < 3 ? 3 - n : 0;
    std::memcpy(out, "\b\b\b  ", 3 + pad);
    std::memcpy(out + 3 + pad, digits, n);
    return 3 + pad + n;
}

} // namespace

void begin_percent_display()
{
    console_write("   0%\b");
    g_shown_percent = 0;
    console_flush();
}

void update_percent_display(std::uint64_t value)
{
    char text[3 + 20];
    console_write(std::string_view(text, format_percent_update(value, text)));
    show_percent(value);
}

void repeat_percent_update(std::uint64_t value, std::uint64_t times)
{
    char piece[3 + 20];
    const std::size_t size = format_percent_update(value, piece);
    char block[4096];
    const std::uint64_t per_block = std::min<std::uint64_t>(times, sizeof block / size);
    for (std::uint64_t i = 0; i < per_block; ++i)
        std::memcpy(block + i * size, piece, size);
    while (times > 0) {
        const std::uint64_t count = std::min(times, per_block);
        console_write(std::string_view(block, count * size));
        times -= count;
    }
    show_percent(value);
}

void end_percent_display()
{
    console_write("\b\b\b    \r\n");
}
