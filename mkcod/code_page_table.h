// A code table between two single-byte code pages, made with the system's
// iconv: every byte of one code page mapped to the byte of the other that
// holds the same character, and written in the .COD format the recoders load.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What becomes of a byte whose character the second code page lacks.
enum class Fallback {
    lossless,       // paired with a byte the first code page does not use
    transliterate,  // iconv's transliteration: readable, but many-to-one
    refuse,         // the table is not made
};

/// How a listed byte got its replacement.
enum class Pairing {
    same_character,   // both code pages hold the character
    unused_byte,      // lossless: put on a byte of the second code page
                      // whose character the first lacks, or that it leaves
                      // undefined
    transliterated,   // iconv's transliteration of the character
};

/// One listed byte of a made table.
struct CodePageEntry {
    unsigned char from_byte = 0;
    unsigned char to_byte = 0;
    std::optional<char32_t> character;     // of from_byte in the first code page
    Pairing pairing = Pairing::same_character;
    std::optional<char32_t> to_character;  // unused_byte: of to_byte in the second
    std::string transliteration;           // transliterated: all iconv gave, in UTF-8
    size_t transliteration_bytes = 0;      // and its length in bytes of `to`
    int sharing = 1;                       // transliterated: bytes with this result
};

/// The bytes of code page `from` that change on the way to code page `to`,
/// or whose character `to` lacks, in ascending byte order. A lossless table
/// is a permutation of the 256 bytes and the exact inverse of the lossless
/// table from `to` to `from`. On failure (an empty name, a code page iconv
/// does not know, a multi-byte one, a missing character when refused) it
/// writes one message line on standard error and returns nullopt.
std::optional<std::vector<CodePageEntry>> make_code_page_table(std::string_view from,
                                                               std::string_view to,
                                                               Fallback fallback);

/// The .COD text of the entries: one pair line each in CR LF line ends, its
/// comment the character's code point and the character in UTF-8, and for a
/// character `to` lacks what was done with it; the first comment also names
/// the command (`made_by`) that made the table.
std::string format_code_page_table(const std::vector<CodePageEntry>& entries,
                                   std::string_view from, std::string_view to,
                                   std::string_view made_by);
