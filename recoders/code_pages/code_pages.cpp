/*
 * Identifies code pages by name, by header mark and by the name or first line of a recoding table,
 * and turns a page's bytes into characters and lower-case letters. A PageId is an index into the
 * parallel arrays of letter_data.inc, so those arrays must keep one order. Searches walk the pages
 * or marks from the front and stop at the first match. The pair given to set_table_pages is held
 * for the whole program, and table_pages returns it until the next call.
 */
#include "code_pages.h"
#include "letter_counts.h"

#include "ascii_case.h"
#include "file_names.h"

#include <array>
#include <fstream>
#include <iterator>

// The page tables come from the same generated file as the letter counts.
#include "letter_data.inc"

// Loops run to page_count and index page_names unchecked, so a generated list of another length
// must stop the build.
static_assert(std::size(page_names) == page_count);

std::span<const Language> letter_languages()
{
    return languages;
}

namespace {

// The code page marks of header byte 29, as dBASE, FoxPro and the GIS
// readers document them. The first mark of a page is the one a table
// recoded into it gets: the pages' common marks come first.
struct Mark {
    unsigned char mark;
    // Compared exactly with page_name, so the spelling, case and hyphens must match the generated
    // names.
    const char* page;
};
constexpr Mark marks[] = {
    {0x01, "CP437"}, {0x02, "CP850"}, {0x03, "CP1252"}, {0x64, "CP852"}, {0x65, "CP866"},
    {0xC8, "CP1250"}, {0xC9, "CP1251"}, {0xCC, "CP1257"}, {0x04, "MACINTOSH"}, {0x08, "CP865"},
    {0x09, "CP437"}, {0x0A, "CP850"}, {0x0B, "CP437"}, {0x0D, "CP437"}, {0x0E, "CP850"},
    {0x0F, "CP437"}, {0x10, "CP850"}, {0x11, "CP437"}, {0x12, "CP850"}, {0x13, "CP932"},
    {0x14, "CP850"}, {0x15, "CP437"}, {0x16, "CP850"}, {0x17, "CP865"}, {0x18, "CP437"},
    {0x19, "CP437"}, {0x1A, "CP850"}, {0x1B, "CP437"}, {0x1C, "CP863"}, {0x1D, "CP850"},
    {0x1F, "CP852"}, {0x22, "CP852"}, {0x23, "CP852"}, {0x24, "CP860"}, {0x25, "CP850"},
    {0x26, "CP866"}, {0x37, "CP850"}, {0x40, "CP852"}, {0x4D, "CP936"}, {0x4E, "CP949"},
    {0x4F, "CP950"}, {0x50, "CP874"}, {0x57, "CP1252"}, {0x58, "CP1252"}, {0x59, "CP1252"},
    {0x66, "CP865"}, {0x67, "CP861"}, {0x68, "CP895"},
    {0x69, "CP620"}, {0x6A, "CP737"}, {0x6B, "CP857"}, {0x6C, "CP863"}, {0x78, "CP950"},
    {0x79, "CP949"}, {0x7A, "CP936"}, {0x7B, "CP932"}, {0x7C, "CP874"}, {0x7D, "CP1255"},
    {0x7E, "CP1256"}, {0x86, "CP737"}, {0x87, "CP852"}, {0x88, "CP857"}, {0x96, "MAC-CYRILLIC"},
    {0x97, "MAC-CENTRALEUROPE"}, {0x98, "MAC-GREEK"},
    {0xCA, "CP1254"}, {0xCB, "CP1253"},
};

// The name without blanks, '-' and '_', in upper case.
std::string squeezed(std::string_view name)
{
    // "iso-8859-13" becomes "ISO885913". Other punctuation stays, which is why page_by_name also
    // tests for "ISO8859:13".
    std::string s;
    for (char c : name)
        if (c != ' ' && c != '-' && c != '_' && c != '\t')
            s += ascii_upper(c);
    return s;
}

// The number of a page name: "1257" of CP1257, "885913" of ISO-8859-13.
std::string_view page_number(PageId page)
{
    const std::string_view name = page_name(page);
    // A page whose name lacks the CP prefix is taken to be ISO-8859-13; a further page of that
    // kind would need its own case here.
    return name.starts_with("CP") ? name.substr(2) : std::string_view("885913");
}

bool ends_with_ignoring_case(std::string_view s, std::string_view end)
{
    // The size test comes first because the subtraction would wrap around for a shorter string.
    return s.size() >= end.size() && equal_ignoring_case(s.substr(s.size() - end.size()), end);
}

// With CP437 and CP1257 among the pages, "cp437_cp1257.cod" loses its extension, matches CP437 up
// to the '_', and must match CP1257 with the whole rest. Extra text after the second name, or the
// same page twice, gives nullopt.
std::optional<TablePages> pages_of_name(std::string_view table_name)
{
    std::string name(table_name);
    if (ends_with_ignoring_case(name, ".COD"))
        name.resize(name.size() - 4);
    // The second page begins after the '_' that the first page's name ends at.
    for (std::size_t i = 0; i < page_count; ++i) {
        const std::string_view from = page_name(page_at(i));
        // The size test requires at least one character after the '_' and keeps the index below
        // within the name.
        if (name.size() > from.size() + 1 && equal_ignoring_case(name.substr(0, from.size()), from)
            && name[from.size()] == '_') {
            std::string_view rest = std::string_view(name).substr(from.size() + 1);
            for (std::size_t j = 0; j < page_count; ++j)
                if (j != i && equal_ignoring_case(rest, page_name(page_at(j))))
                    return TablePages{page_at(i), page_at(j)};
        }
    }
    return std::nullopt;
}

// "made by mkcod [options] FROM TO" in the table's first line.
std::optional<TablePages> pages_of_first_line(std::string_view path)
{
    std::ifstream in{std::string(path), std::ios::binary};
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    // A carriage return left by a CR LF line end would stick to TO, and page_by_name would not
    // recognise it.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const std::string_view made = "made by mkcod ";
    const std::size_t at = line.find(made);
    if (at == std::string::npos)
        return std::nullopt;
    std::string_view words = std::string_view(line).substr(at + made.size());
    // The pages are taken from the end, so options need no parsing: "-x CP437 CP1257" splits into
    // TO "CP1257" and the rest "-x CP437", whose last word is FROM.
    const std::size_t last = words.rfind(' ');
    if (last == std::string_view::npos)
        return std::nullopt;
    const std::string_view to = words.substr(last + 1);
    words = words.substr(0, last);
    // Without options there is no blank left: npos + 1 wraps to 0 and the whole text is FROM.
    const std::string_view from = words.substr(words.rfind(' ') + 1);
    const auto f = page_by_name(from);
    const auto t = page_by_name(to);
    if (!f || !t || *f == *t)
        return std::nullopt;
    return TablePages{*f, *t};
}

std::optional<TablePages> g_table_pages;

} // namespace

std::string_view page_name(PageId page)
{
    return page_names[page_index(page)];
}

std::optional<PageId> page_by_name(std::string_view name)
{
    std::string s = squeezed(name);
    // Each prefix is tried once, in this order, so "Windows CP1257" loses WINDOWS and then CP,
    // leaving "1257". A name that is nothing but a prefix is kept whole.
    for (std::string_view prefix : {"WINDOWS", "ANSI", "OEM", "IBM", "CP", "MS"})
        if (s.starts_with(prefix) && s.size() > prefix.size())
            s.erase(0, prefix.size());
    if (s == "ISO885913" || s == "ISO8859:13" || s == "LATIN7" || s == "L7")
        s = "885913";
    for (std::size_t i = 0; i < page_count; ++i)
        if (s == page_number(page_at(i)))
            return page_at(i);
    return std::nullopt;
}

std::uint32_t page_character(PageId page, unsigned char byte)
{
    // The table holds only the upper half: byte 0x80 is entry 0 and 0xFF is entry 127.
    return byte < 0x80 ? byte : page_upper_halves[page_index(page)][byte - 0x80];
}

// Gives the lower-case form of a letter, so both cases compare equal: 'A' (0x41) gives 0x61. An
// ASCII byte that is no letter gives 0.
std::uint32_t page_letter(PageId page, unsigned char byte)
{
    if (byte >= 0x80)
        return page_lower_halves[page_index(page)][byte - 0x80];
    if (byte >= 'A' && byte <= 'Z')
        return byte + 0x20u;
    return byte >= 'a' && byte <= 'z' ? byte : 0u;
}

std::optional<TablePages> pages_of_code_table(std::string_view path)
{
    // A file name that tells both pages settles it, and the file is then not opened.
    if (auto by_name = pages_of_name(last_component(path)))
        return by_name;
    return pages_of_first_line(path);
}

void set_table_pages(std::optional<TablePages> pages)
{
    g_table_pages = pages;
}

std::optional<TablePages> table_pages()
{
    return g_table_pages;
}

unsigned char page_mark(PageId page)
{
    for (const Mark& m : marks)
        if (page_name(page) == m.page)
            return m.mark;
    // 0 stands for a page without a mark; mark_names therefore refuses 0 for every page.
    return 0;
}

bool mark_names(unsigned char mark, PageId page)
{
    // Compares page names instead of marks, since several marks share a page: 0x09 names CP437
    // although page_mark gives 0x01 for it.
    return mark != 0 && mark_page_name(mark) == page_name(page);
}

std::string_view mark_page_name(unsigned char mark)
{
    for (const Mark& m : marks)
        if (m.mark == mark)
            return m.page;
    return {};
}
