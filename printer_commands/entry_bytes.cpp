/*
 * Puts printer bytes into text for people to read: as characters of the terminal, as names or as
 * decimal numbers. The calls share no state, since a converter is opened and closed within the
 * call that needs it.
 */
#include "entry_bytes.h"

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

namespace {

// The byte value is the index, so the order must stay: control_names[27] is ESC.
constexpr const char* control_names[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
    "VT", "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
};
constexpr unsigned char delete_byte = 127;

// The character of one code page 437 byte from 128 in the locale's
// character set, or "?" where it has none.
std::string locale_char_of(unsigned char byte, iconv_t cd)
{
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "?";
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* inp = in;
    char* outp = out;
    size_t in_left = 1, out_left = sizeof out;
    if (iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1))
        return "?";
    // iconv lowers out_left by what it writes: a character of 3 bytes leaves 5 of 8, and 8 - 5
    // gives the length.
    return std::string(out, sizeof out - out_left);
}

} // namespace

std::string terminal_text_of(std::string_view cp437)
{
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    std::string s;
    for (char ch : cp437) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 32 || b == delete_byte) {
            s += '^';
            // Flipping bit 0x40 gives the usual caret form: 27 becomes 91, shown as ^[, and 127
            // becomes 63, shown as ^?.
            s += static_cast<char>(b ^ 0x40);
        } else if (b < 128) {
            s += static_cast<char>(b);
        } else {
            // The converter is opened at the first byte from 128 up, so plain ASCII text needs
            // none. nl_langinfo follows the locale set by setlocale, which must have run before.
            if (cd == reinterpret_cast<iconv_t>(-1))
                cd = iconv_open(nl_langinfo(CODESET), "CP437");
            s += locale_char_of(b, cd);
        }
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    return s;
}

std::string console_text_of(std::string_view cp437)
{
    // Output sent to a file or pipe keeps the bytes unchanged.
    return isatty(STDOUT_FILENO) ? terminal_text_of(cp437) : std::string(cp437);
}

std::string byte_names(std::string_view bytes)
{
    std::string s;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (!s.empty())
            s += ' ';
        // Bytes 27, 69 and 200 come out as "ESC E 200".
        if (b < 32)
            s += control_names[b];
        else if (b == ' ')
            s += "SP";
        else if (b == delete_byte)
            s += "DEL";
        else if (b < 128)
            s += static_cast<char>(b);
        else
            s += std::to_string(b);
    }
    return s;
}

std::string byte_numbers(std::string_view bytes)
{
    std::string s;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (!s.empty())
            s += ' ';
        s += std::to_string(b);
    }
    return s;
}
