// The printer command file (.KLM): line 1 names the printer, every later
// line NAME=items is a command entry, a named sequence of printer bytes.
#pragma once

#include "failure.h"
#include "text_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t max_line_bytes = 255;
constexpr std::size_t max_entry_bytes = 255;
constexpr std::size_t max_command_entries = 240;
/// Larger than any real command file (240 entries of 255-byte lines and
/// their comments take far less): a larger file is refused at once.
constexpr std::uint64_t max_command_file_bytes = 1 << 20;

/// The loaded entries, numbered from 1: entry n is entries[n - 1], its name,
/// one ':' and its bytes.
struct CommandTable {
    std::array<std::string, max_command_entries> entries;
    std::uint16_t count = 0;
};

/// The upper-case rule of the command file: a to z, and the code page 437
/// letters 129 to 167 by a fixed table; every other byte unchanged.
std::string upper_case_437(std::string_view text);

/// The text without the bytes of code 0 to 32 at both ends.
std::string_view trim_blanks(std::string_view text);

/// Reads one line of at most 255 bytes, skipping the rest of a longer one.
std::string read_command_line(TextReader& in);

/// The printer caption of a header line (from the blank after the first
/// ": " on, or the whole line), or nullopt when the line, upper-cased, lacks
/// "KELMAR FILE".
std::optional<std::string> printer_caption(std::string_view line);

/// Reads line 1 and gives its printer caption, or nullopt when it is not a
/// header line (an empty file included). Writes nothing.
std::optional<std::string> read_header_line(TextReader& in);

/// What one line after the header gives.
struct EntryLine {
    enum class Kind { ignored, entry, string_too_long, bad_number } kind = Kind::ignored;
    std::string entry; // name, ':' and the bytes (so far, on a failure)
    std::string item;  // the failing item, trimmed
};

/// Reads one entry line: the trimmed name before the first '=', the
/// comma-cut items of the rest, quoted texts and numbers made bytes.
EntryLine parse_entry_line(std::string_view line);

/// The byte of a number item: decimal within 32 bits or '$' and hexadecimal
/// digits, an optional sign, the low 8 bits in two's complement. nullopt
/// when the item is no such number.
std::optional<std::uint8_t> number_item_byte(std::string_view item);

/// The console line of a failed entry line.
std::string entry_error_line(const EntryLine& line);

/// The console line of a file that holds no entry.
std::string no_entries_line(const std::string& file_name);

/// Reads every line after line 1 into a command table. On a bad item, a
/// 241st entry or when no entry is found it gives the one error line
/// (naming file_name) instead; it writes nothing. A read error ends the
/// loading like the end of the file.
Result<CommandTable> read_command_entries(TextReader& in, const std::string& file_name);

/// The same, the error line written to the console (nullopt then).
std::optional<CommandTable> load_command_entries(TextReader& in, const std::string& file_name);
