/*
 * Shows DOS console text on a terminal by looking each byte up in a table of 256 ready strings,
 * built once when the stream is opened. open_console_text puts that table into a ConsoleText and
 * hands it to a fopencookie stream, whose writes go through write_console and whose closing runs
 * close_console, which frees it. Without a terminal the caller gets its own stream back and
 * nothing is converted. close_console_text has to end the use, since buffered text and a held CR
 * reach the terminal only when the converting stream is closed.
 */
#include "console_text.h"

#include "iconv_conversion.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr const char* default_dos_code_page = "CP773";

struct ConsoleText {
    std::FILE* out = nullptr;
    std::array<std::string, 256> forms;
    bool pending_cr = false;  // a CR whose next byte tells a line end from a lone CR
    bool failed = false;
};

bool put(ConsoleText& console, std::string_view bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), console.out) != bytes.size())
        console.failed = true;
    // A failure sticks: later writes that succeed still give false, so that closing can report it.
    return !console.failed;
}

std::string hex_escape(unsigned byte)
{
    const char* digits = "0123456789ABCDEF";
    return std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
}

ssize_t write_console(void* cookie, const char* data, size_t size)
{
    auto& console = *static_cast<ConsoleText*>(cookie);
    std::string shown;
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (console.pending_cr) {
            console.pending_cr = false;
            // The LF of a pair is appended below, so CR LF comes out unchanged, while "a\rb"
            // becomes "a^Mb". The flag lives in the console because a pair may be split between
            // two calls.
            shown += byte == '\n' ? "\r" : "^M";
        }
        if (byte == '\r')
            console.pending_cr = true;
        else
            shown += byte == '\n' ? "\n" : console.forms[byte];
    }
    return put(console, shown) ? static_cast<ssize_t>(size) : -1;
}

int close_console(void* cookie)
{
    auto* console = static_cast<ConsoleText*>(cookie);
    // A CR as the very last byte has no successor to settle it, so it counts as lone.
    if (console->pending_cr)
        put(*console, "^M");
    const bool ok = !console->failed;
    delete console;
    return ok ? 0 : EOF;
}

} // namespace

std::string dos_code_page()
{
    const char* named = std::getenv("LT_DOS_CODEPAGE");
    if (!named || !*named)
        return default_dos_code_page;
    // Usable when every byte gives at most one character.
    IconvConversion decode("UTF-32LE", named);
    if (!decode.ok())
        return default_dos_code_page;
    bool single_byte = true;
    for (int byte = 0; byte < 256 && single_byte; ++byte) {
        std::string output;
        // One character is four bytes in UTF-32LE. EILSEQ marks a byte without a character, which
        // is allowed; another error, such as EINVAL for the first byte of a longer sequence, rules
        // the code page out.
        if (decode.convert(std::string(1, static_cast<char>(byte)), output))
            single_byte = output.size() == 4;
        else
            single_byte = errno == EILSEQ;
    }
    return single_byte ? named : default_dos_code_page;
}

std::array<std::string, 256> terminal_forms(std::string_view dos, std::string_view charset)
{
    std::array<std::string, 256> forms;
    for (size_t byte = 0; byte < 256; ++byte)
        forms[byte] = std::string(1, static_cast<char>(byte));
    // Adding '@' (0x40) turns 0x01 into "^A" and 0x1F into "^_".
    for (unsigned byte = 0; byte < 0x20; ++byte)
        if (byte != '\t')
            forms[byte] = std::string("^") + static_cast<char>(byte + '@');
    forms[0x7F] = "^?";

    IconvConversion decode("UTF-32LE", dos);
    IconvConversion encode(charset, "UTF-32LE");
    if (decode.ok() && encode.ok()) {
        for (unsigned byte = 0x80; byte < 0x100; ++byte) {
            std::string unicode;
            if (!decode.convert(std::string(1, static_cast<char>(byte)), unicode) || unicode.size() != 4) {
                forms[byte] = hex_escape(byte);
                continue;
            }
            // Three bytes are enough, as code points end at 0x10FFFF and the fourth byte is zero.
            const auto c = static_cast<unsigned char>(unicode[0]) | static_cast<unsigned char>(unicode[1]) << 8
                           | static_cast<unsigned char>(unicode[2]) << 16;
            if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                forms[byte] = hex_escape(byte);
                continue;
            }
            if (!encode.convert(unicode, forms[byte]))
                forms[byte] = "?";
        }
    }
    return forms;
}

std::FILE* open_console_text(std::FILE* out)
{
    if (isatty(fileno(out)) != 1)
        return out;
    auto* console = new ConsoleText;
    console->out = out;
    console->forms = terminal_forms(dos_code_page(), nl_langinfo(CODESET));
    cookie_io_functions_t functions{};
    functions.write = write_console;
    functions.close = close_console;
    std::FILE* stream = fopencookie(console, "w", functions);
    if (!stream) {
        // No stream took the console over, so close_console will not run and free it.
        delete console;
        return out;
    }
    return stream;
}

bool close_console_text(std::FILE* console, std::FILE* out)
{
    // The converting stream goes first, because closing it still writes to out; the flush then
    // runs even if that failed.
    bool ok = console == out || std::fclose(console) == 0;
    return std::fflush(out) == 0 && !std::ferror(out) && ok;
}
