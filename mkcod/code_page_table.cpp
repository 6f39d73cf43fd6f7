#include "code_page_table.h"

#include "ascii_case.h"
#include "iconv_conversion.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr std::string_view unicode_name = "UTF-32LE";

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
    for (size_t i = 0; i < 4; ++i)
        c |= static_cast<char32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    return c;
}

// Control characters have no glyph (nor have the no-break space and the
// soft hyphen any to tell them by), and CR, LF or Ctrl-Z in a comment would
// end the line or the whole table for the loader: they show as code point
// only.
bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD;
}

// Characters in UTF-8 for the comments, through iconv as every other
// conversion here.
class Utf8Writer {
public:
    // A character iconv cannot write in UTF-8 (none a code page holds)
    // shows as its code point.
    std::string text(char32_t c)
    {
        std::string utf8;
        return m_encode.convert(utf32_text(c), utf8) ? utf8 : code_point_text(c);
    }

    // The character as a comment shows it: its glyph, or its code point
    // when it has none.
    std::string shown(char32_t c) { return is_control(c) ? code_point_text(c) : text(c); }

private:
    IconvConversion m_encode{"UTF-8", unicode_name};
};

// The character of every byte of a code page; nullopt for a byte it leaves
// undefined. Refuses a code page iconv does not know, and one in which a
// single byte may be part of a longer sequence (UTF-8, UTF-16 and the like):
// a table of byte pairs cannot describe it.
using ByteCharacters = std::vector<std::optional<char32_t>>;

void write_unknown(std::string_view name)
{
    write_message("iconv knows no code page " + std::string(name) + " (iconv -l lists them)");
}

// A name iconv would take for something else: empty (the locale's own
// character set) or with a "//" suffix that changes how it converts.
bool refuse_name(std::string_view name)
{
    if (name.empty()) {
        write_message("a code page name is empty (iconv -l lists them)");
        return true;
    }
    size_t slash = name.find('/');
    if (slash == std::string_view::npos)
        return false;
    const std::string suffix = to_ascii_upper(name.substr(slash));
    if (suffix.find("TRANSLIT") != std::string::npos || suffix.find("IGNORE") != std::string::npos)
        write_message(std::string(name) + ": a code page name takes no " + std::string(name.substr(slash))
                      + " (mkcod --translit gives readable fallbacks)");
    else
        write_unknown(name);
    return true;
}

std::optional<ByteCharacters> read_code_page(std::string_view name)
{
    if (refuse_name(name))
        return std::nullopt;
    IconvConversion decode(unicode_name, name);
    if (!decode.ok()) {
        write_unknown(name);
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
            write_message(std::string(name) + " is not a single-byte code page");
            return std::nullopt;
        }
    }
    return characters;
}

// The byte of `to` that iconv gives for the character, when that byte holds
// the very character in `to` (a near match iconv may choose would not come
// back).
std::optional<unsigned char> encoded_byte(IconvConversion& encode, const ByteCharacters& to_characters,
                                          char32_t character)
{
    std::string encoded;
    if (!encode.convert(utf32_text(character), encoded) || encoded.size() != 1)
        return std::nullopt;
    const auto byte = static_cast<unsigned char>(encoded[0]);
    if (to_characters[byte] != character)
        return std::nullopt;
    return byte;
}

// Bytes of a code page as UTF-8, for a comment.
std::string text_of(const std::string& bytes, const ByteCharacters& characters, Utf8Writer& utf8)
{
    std::string text;
    for (char byte : bytes) {
        const auto& c = characters[static_cast<unsigned char>(byte)];
        text += c ? utf8.shown(*c) : hex_byte(static_cast<unsigned char>(byte));
    }
    return text;
}

// A table in the making: an entry for every byte of `from`, and which bytes
// of each side are paired so far.
struct TableDraft {
    std::vector<CodePageEntry> table = std::vector<CodePageEntry>(256);
    std::vector<bool> mapped = std::vector<bool>(256, false);  // bytes of `from` paired
    std::vector<bool> taken = std::vector<bool>(256, false);   // bytes of `to` paired
};

// First the characters both code pages hold, one byte to one byte. False,
// with the message written, for a character `to` lacks when that refuses
// the table.
bool pair_same_characters(TableDraft& draft, const ByteCharacters& from_characters,
                          const ByteCharacters& to_characters, IconvConversion& encode,
                          std::string_view from, std::string_view to, Fallback fallback)
{
    for (size_t byte = 0; byte < 256; ++byte) {
        CodePageEntry& entry = draft.table[byte];
        entry.from_byte = static_cast<unsigned char>(byte);
        entry.to_byte = entry.from_byte;
        entry.character = from_characters[byte];
        if (!entry.character)
            continue;
        const auto to_byte = encoded_byte(encode, to_characters, *entry.character);
        if (to_byte && !draft.taken[*to_byte]) {
            entry.to_byte = *to_byte;
            draft.mapped[byte] = true;
            draft.taken[*to_byte] = true;
        } else if (fallback == Fallback::refuse) {
            write_message(std::string(to) + " has no character " + code_point_text(*entry.character)
                          + " (byte " + hex_byte(entry.from_byte) + " of " + std::string(from) + ")");
            return false;
        }
    }
    return true;
}

// Every character `to` lacks becomes the first byte of iconv's
// transliteration; a byte `from` leaves undefined stays.
void transliterate_missing(TableDraft& draft, const ByteCharacters& to_characters,
                           IconvConversion& transliterate)
{
    Utf8Writer utf8;
    for (CodePageEntry& entry : draft.table) {
        if (draft.mapped[entry.from_byte] || !entry.character)
            continue;
        entry.pairing = Pairing::transliterated;
        std::string bytes;
        if (transliterate.convert(utf32_text(*entry.character), bytes) && !bytes.empty()) {
            entry.to_byte = static_cast<unsigned char>(bytes[0]);
            entry.transliteration = text_of(bytes, to_characters, utf8);
            entry.transliteration_bytes = bytes.size();
        }
    }
    std::vector<int> results(256, 0);
    for (const CodePageEntry& entry : draft.table)
        ++results[entry.to_byte];
    for (CodePageEntry& entry : draft.table)
        entry.sharing = results[entry.to_byte];
}

// The bytes left on each side, paired in ascending order: what is done one
// way is undone the other.
void pair_unused_bytes(TableDraft& draft, const ByteCharacters& to_characters)
{
    size_t next = 0;
    for (CodePageEntry& entry : draft.table) {
        if (draft.mapped[entry.from_byte])
            continue;
        while (draft.taken[next])
            ++next;
        draft.taken[next] = true;
        entry.to_byte = static_cast<unsigned char>(next);
        entry.pairing = Pairing::unused_byte;
        entry.to_character = to_characters[next];
    }
}

// A byte that stays is listed only when its character does not.
std::vector<CodePageEntry> listed_entries(const std::vector<CodePageEntry>& table)
{
    std::vector<CodePageEntry> entries;
    for (const CodePageEntry& entry : table)
        if (entry.to_byte != entry.from_byte || (entry.pairing != Pairing::same_character && entry.character))
            entries.push_back(entry);
    return entries;
}

// The comment's start: the character's code point and glyph.
std::string character_note(const CodePageEntry& e, std::string_view from, Utf8Writer& utf8)
{
    if (!e.character)
        return " undefined in " + std::string(from);
    std::string text = " " + code_point_text(*e.character);
    if (!is_control(*e.character))
        text += " " + utf8.text(*e.character);
    return text;
}

// Where a lossless table put a character `to` lacks.
std::string unused_byte_note(const CodePageEntry& e, std::string_view from, const std::string& to_name,
                             Utf8Writer& utf8)
{
    std::string text = ": put at " + hex_byte(e.to_byte) + ", ";
    if (e.to_character)
        text += "where " + to_name + " holds " + utf8.shown(*e.to_character) + ", which " + std::string(from)
                + " lacks";
    else
        text += "which " + to_name + " leaves undefined";
    return text;
}

// What iconv's transliteration made of a character `to` lacks.
std::string transliteration_note(const CodePageEntry& e)
{
    std::string text;
    if (e.transliteration.empty()) {
        text += ": no transliteration, kept as it is";
    } else {
        text += ": transliterated as ";
        text += e.transliteration;
        if (e.transliteration_bytes > 1)
            text += ", cut to its first byte";
    }
    if (e.sharing > 1)
        text += " (one of " + std::to_string(e.sharing) + " bytes that become " + hex_byte(e.to_byte)
                + ": not reversible)";
    return text;
}

} // namespace

std::optional<std::vector<CodePageEntry>> make_code_page_table(std::string_view from,
                                                               std::string_view to,
                                                               Fallback fallback)
{
    const auto from_characters = read_code_page(from);
    if (!from_characters)
        return std::nullopt;
    const auto to_characters = read_code_page(to);
    if (!to_characters)
        return std::nullopt;
    IconvConversion encode(to, unicode_name);
    IconvConversion transliterate(std::string(to) + "//TRANSLIT", unicode_name);
    if (!encode.ok() || !transliterate.ok()) {
        write_unknown(to);
        return std::nullopt;
    }

    TableDraft draft;
    if (!pair_same_characters(draft, *from_characters, *to_characters, encode, from, to, fallback))
        return std::nullopt;
    if (fallback == Fallback::transliterate)
        transliterate_missing(draft, *to_characters, transliterate);
    else
        pair_unused_bytes(draft, *to_characters);
    return listed_entries(draft.table);
}

std::string format_code_page_table(const std::vector<CodePageEntry>& entries,
                                   std::string_view from, std::string_view to,
                                   std::string_view made_by)
{
    const std::string to_name(to);
    Utf8Writer utf8;
    std::string text;
    for (const CodePageEntry& e : entries) {
        text += hex_byte(e.from_byte) + " " + hex_byte(e.to_byte) + character_note(e, from, utf8);
        if (e.pairing != Pairing::same_character && e.character)
            text += ", " + to_name + " has no " + utf8.shown(*e.character);
        if (e.pairing == Pairing::unused_byte)
            text += unused_byte_note(e, from, to_name, utf8);
        else if (e.pairing == Pairing::transliterated)
            text += transliteration_note(e);
        if (&e == &entries.front())
            text += ", made by " + std::string(made_by);
        text += "\r\n";
    }
    return text;
}
