/*
 * Turns the text of a printer command file into a caption and a table of byte sequences.
 * read_header_line and read_command_entries take their lines from the same TextReader, so the
 * header has to be read first. Each later line goes through parse_entry_line, which builds one
 * entry or stops at the first bad item, and read_command_entries collects the entries or gives a
 * failure text. Console output happens in load_command_entries alone.
 */
#include "command_file.h"

#include "ascii_case.h"
#include "console.h"
#include "entry_bytes.h"
#include "number_text.h"

#include <utility>

namespace {

// Upper case of the code page 437 bytes 129 to 167, in that order.
constexpr unsigned char upper_437[] = {
    154, 144, 65, 142, 65, 143, 128, 69, 69, 69, 73, 73, 73, 142, 143, // 129-143
    144, 146, 146, 79, 153, 79, 85, 85, 89, 153, 154, 155, 156, 157, 158, 159, // 144-159
    65, 73, 79, 85, 165, 165, 65, 79, // 160-167
};

constexpr char quote = '\'';

// Takes in tab and the other control bytes; the unsigned parameter keeps bytes from 128 up,
// negative as a signed char, from passing as blanks.
bool is_blank(unsigned char c)
{
    return c <= 32;
}

// Adds what still fits in 255 bytes and drops the rest: at 250 bytes, five more. The inner min
// keeps the unsigned subtraction from wrapping.
void append_bounded(std::string& entry, std::string_view bytes)
{
    entry.append(bytes.substr(0, max_entry_bytes - std::min(entry.size(), max_entry_bytes)));
}

} // namespace

std::string upper_case_437(std::string_view text)
{
    std::string s(text);
    for (char& ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (is_ascii_lower(ch))
            ch = ascii_upper(ch);
        else if (c >= 129 && c <= 167)
            ch = static_cast<char>(upper_437[c - 129]);
    }
    return s;
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string read_command_line(TextReader& in)
{
    std::string line;
    // What is left of an overlong line has to be skipped, or the next call would take it for a
    // line of its own.
    if (!in.read_line_piece(line, max_line_bytes, LoneCr::ends_line))
        in.skip_rest_of_line(LoneCr::ends_line);
    return line;
}

std::optional<std::string> printer_caption(std::string_view line)
{
    if (upper_case_437(line).find("KELMAR FILE") == std::string::npos)
        return std::nullopt;
    auto colon = line.find(": ");
    return std::string(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

std::optional<std::string> read_header_line(TextReader& in)
{
    return printer_caption(read_command_line(in));
}

std::optional<std::uint8_t> number_item_byte(std::string_view item)
{
    const ParsedNumber n = parse_number(item);
    if (n.error != NumberError::none)
        return std::nullopt;
    // 300 is hexadecimal 12C and keeps 2C, which is 44; -1 becomes FFFFFFFF and keeps 255.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(n.value) & 0xFF);
}

EntryLine parse_entry_line(std::string_view line)
{
    EntryLine result;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return result;
    const std::string_view name = trim_blanks(line.substr(0, equals));
    if (name.empty())
        return result;
    result.kind = EntryLine::Kind::entry;
    append_bounded(result.entry, name);
    append_bounded(result.entry, ":");

    std::string_view value = trim_blanks(line.substr(equals + 1));
    while (!value.empty()) {
        // Commas cut before quotes are looked at, so 'a,b' falls into 'a and b', and the first
        // piece fails for want of a closing quote.
        const auto comma = value.find(',');
        const std::string_view piece = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        if (piece.empty())
            continue; // a run of commas, or one at either end, cuts out nothing
        // A piece of blanks alone, unlike an empty one, comes out empty here and fails as a
        // number: 27, ,65 is an error, 27,,65 is not.
        const std::string_view item = trim_blanks(piece);
        if (!item.empty() && item.front() == quote) {
            if (item.back() != quote) {
                result.kind = EntryLine::Kind::string_too_long;
                result.item = item;
                return result;
            }
            // A lone quote is its own closing quote; this test keeps size() - 2 from wrapping for
            // it.
            if (item.size() > 2)
                append_bounded(result.entry, item.substr(1, item.size() - 2));
        } else if (auto byte = number_item_byte(item)) {
            append_bounded(result.entry, std::string(1, static_cast<char>(*byte)));
        } else {
            result.kind = EntryLine::Kind::bad_number;
            result.item = item;
            return result;
        }
    }
    return result;
}

std::string entry_error_line(const EntryLine& line)
{
    const char* message = line.kind == EntryLine::Kind::string_too_long ? " - string too long."
                                                                         : " - bad number.";
    return "Error: " + line.entry + " " + line.item + message;
}

std::string no_entries_line(const std::string& file_name)
{
    return "Error: " + file_name + " holds no commands.";
}

Result<CommandTable> read_command_entries(TextReader& in, const std::string& file_name)
{
    const Failure not_kelmar{"File " + file_name + " - not KELMAR file"};
    CommandTable table;
    do {
        const EntryLine line = parse_entry_line(read_command_line(in));
        // In a do loop, continue goes to the condition, so an ignored last line still ends the
        // loop.
        if (line.kind == EntryLine::Kind::ignored)
            continue;
        // Tested before the kind, so a 241st entry line gives this failure even when its items are
        // bad too.
        if (table.count == max_command_entries)
            return not_kelmar;
        if (line.kind != EntryLine::Kind::entry)
            return Failure{console_text_of(entry_error_line(line))};
        table.entries[table.count++] = line.entry;
    } while (!in.at_end() && !in.failed());
    // A file larger than any command file, or one that could not be read
    // to its end, is no command file.
    if (in.failed())
        return not_kelmar;
    if (table.count == 0)
        return Failure{no_entries_line(file_name)};
    return table;
}

std::optional<CommandTable> load_command_entries(TextReader& in, const std::string& file_name)
{
    Result<CommandTable> table = read_command_entries(in, file_name);
    if (!table) {
        console_line(table.failure(), LineText::with_names);
        return std::nullopt;
    }
    return std::move(*table);
}
