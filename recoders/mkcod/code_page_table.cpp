/*
 * Builds the list of byte pairs between two single-byte code pages by asking iconv about one byte
 * at a time, then prints it as .COD text. The first page is decoded byte by byte, the second is
 * read the same way just to prove that it is single-byte, and each character found is then encoded
 * into the second. UTF-32LE strings carry the characters between the two conversions. Formatting
 * needs the finished entries and the two names, and calls no iconv.
 */
#include "code_page_table.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace {

// The byte order is part of the name, so iconv writes no byte order mark and one character is
// exactly 4 bytes; read_code_page counts on that size.
constexpr std::string_view unicode_name = "UTF-32LE";

// An iconv conversion, closed when it goes out of scope.
class Conversion {
public:
    // iconv_open takes the target first and needs terminated strings, which a string_view does not
    // promise, hence the copies.
    Conversion(std::string_view to, std::string_view from)
        : m_cd(iconv_open(std::string(to).c_str(), std::string(from).c_str()))
    {
    }
    ~Conversion()
    {
        if (ok())
            iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts `input` alone, from the initial state. errno tells a failure:
    // EILSEQ for no such character, EINVAL for an incomplete sequence.
    bool convert(const std::string& input, std::string& output)
    {
        // Drops what the call before may have left behind, even one that failed halfway, so that
        // each input is judged by itself.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // Output that does not fit makes iconv fail with E2BIG, and so counts as a failed
        // conversion.
        char buffer[64];
        char* in = const_cast<char*>(input.data());
        size_t in_left = input.size();
        char* out = buffer;
        size_t out_left = sizeof buffer;
        if (iconv(m_cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1))
            return false;
        // An encoding with state may still hold back output; this writes it out, so it must come
        // before the length is taken.
        if (iconv(m_cd, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1))
            return false;
        output.assign(buffer, static_cast<size_t>(out - buffer));
        return true;
    }

private:
    iconv_t m_cd;
};

void write_message(const std::string& text)
{
    std::fprintf(stderr, "mkcod: %s\n", text.c_str());
}

std::string hex_byte(unsigned char byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "$%02X", byte);
    return text;
}

std::string code_point_text(char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// Lowest byte first, to match UTF-32LE: U+0105 becomes 05 01 00 00.
std::string utf32_text(char32_t c)
{
    std::string s(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        s[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
    return s;
}

char32_t utf32_character(const std::string& s)
{
    char32_t c = 0;
    // Without the step through unsigned char, a byte such as 0x91 could be sign-extended and set
    // all the higher bits.
    for (size_t i = 0; i < 4; ++i)
        c |= static_cast<char32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    return c;
}

// U+0105 takes the two-byte form: 0xC0 | 4 and 0x80 | 5 give C4 85.
std::string utf8_text(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Control characters have no glyph, and CR, LF or Ctrl-Z in a comment would
// end the line or the whole table for the loader: they show as code point
// only.
bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The character of every byte of a code page; nullopt for a byte it leaves
// undefined. Refuses a code page iconv does not know, and one in which a
// single byte may be part of a longer sequence (UTF-8, UTF-16 and the like):
// a table of byte pairs cannot describe it.
using ByteCharacters = std::vector<std::optional<char32_t>>;

std::optional<ByteCharacters> read_code_page(std::string_view name)
{
    Conversion decode(unicode_name, name);
    if (!decode.ok()) {
        write_message("iconv knows no code page " + std::string(name) + " (iconv -l lists them)");
        return std::nullopt;
    }
    ByteCharacters characters(256);
    for (int byte = 0; byte < 256; ++byte) {
        std::string unicode;
        if (decode.convert(std::string(1, static_cast<char>(byte)), unicode)) {
            if (unicode.size() != 4) {
                write_message(std::string(name) + " is not a single-byte code page");
                return std::nullopt;
            }
            characters[static_cast<size_t>(byte)] = utf32_character(unicode);
        } else if (errno != EILSEQ) {
            // EINVAL lands here: the byte begins a longer sequence, as 0xC2 does in UTF-8. EILSEQ
            // just leaves the byte's nullopt in place.
            write_message(std::string(name) + " is not a single-byte code page");
            return std::nullopt;
        }
    }
    return characters;
}

} // namespace

std::optional<std::vector<CodePageEntry>> make_code_page_table(std::string_view from,
                                                               std::string_view to,
                                                               Strictness strictness)
{
    const auto from_characters = read_code_page(from);
    if (!from_characters)
        return std::nullopt;
    // The characters are dropped, the check is what counts: it refuses a multi-byte target before
    // any character is encoded.
    if (!read_code_page(to))
        return std::nullopt;
    Conversion encode(to, unicode_name);
    if (!encode.ok()) {
        write_message("iconv knows no code page " + std::string(to) + " (iconv -l lists them)");
        return std::nullopt;
    }

    std::vector<CodePageEntry> entries;
    for (int byte = 0; byte < 256; ++byte) {
        const auto& character = (*from_characters)[static_cast<size_t>(byte)];
        if (!character)
            continue;
        CodePageEntry entry;
        entry.from_byte = static_cast<unsigned char>(byte);
        entry.character = *character;
        std::string encoded;
        if (encode.convert(utf32_text(*character), encoded)) {
            if (encoded.size() != 1) {
                write_message(std::string(to) + " is not a single-byte code page");
                return std::nullopt;
            }
            entry.to_byte = static_cast<unsigned char>(encoded[0]);
        } else {
            // Bytes are taken in ascending order, so the message names the lowest one whose
            // character is missing.
            if (strictness == Strictness::refuse_missing) {
                write_message(std::string(to) + " has no character " + code_point_text(*character)
                              + " (byte " + hex_byte(entry.from_byte) + " of " + std::string(from)
                              + ")");
                return std::nullopt;
            }
            entry.to_byte = entry.from_byte;
            entry.missing = true;
        }
        // A missing character is listed although its two bytes are equal, so that the text can say
        // so; 0x41 mapped to 0x41 is left out.
        if (entry.missing || entry.to_byte != entry.from_byte)
            entries.push_back(entry);
    }
    return entries;
}

std::string format_code_page_table(const std::vector<CodePageEntry>& entries,
                                   std::string_view from, std::string_view to)
{
    std::string text;
    for (const CodePageEntry& e : entries) {
        text += hex_byte(e.from_byte) + " " + hex_byte(e.to_byte) + " " + code_point_text(e.character);
        if (!is_control(e.character))
            text += " " + utf8_text(e.character);
        if (e.missing)
            text += ", " + std::string(to) + " has no such character: kept as it is";
        // Compares addresses, so just the first line names the command. With no entries the loop
        // body does not run and front() is not called.
        if (&e == &entries.front())
            text += ", made by mkcod " + std::string(from) + " " + std::string(to);
        text += "\r\n";
    }
    return text;
}
