// A code table between two single-byte code pages, made with the system's
// iconv: every byte of one code page mapped to the byte of the other that
// holds the same character, and written in the .COD format the recoders load.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One listed byte of a made table.
struct CodePageEntry {
    unsigned char from_byte = 0;
    unsigned char to_byte = 0;  // from_byte itself when `missing`
    char32_t character = 0;     // the character of from_byte in the first code page
    bool missing = false;       // the second code page has no such character
};

/// Whether a character that the second code page lacks is an error.
enum class Strictness { keep_missing, refuse_missing };

/// The bytes of code page `from` that change on the way to code page `to`,
/// and those whose character `to` lacks, in ascending byte order. Bytes that
/// `from` leaves undefined are not listed. On failure (a code page iconv
/// does not know, a multi-byte one, a missing character when refused) it
/// writes one message line on standard error and returns nullopt.
std::optional<std::vector<CodePageEntry>> make_code_page_table(std::string_view from,
                                                               std::string_view to,
                                                               Strictness strictness);

/// The .COD text of the entries: one pair line each in CR LF line ends, its
/// comment the character's code point and the character in UTF-8; the first
/// comment also names the command that made the table.
std::string format_code_page_table(const std::vector<CodePageEntry>& entries,
                                   std::string_view from, std::string_view to);
