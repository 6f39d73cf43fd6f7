// The code pages the recoders know by name: their characters, the code page
// mark a dBASE or FoxPro table keeps in header byte 29, the names a .cpg
// file beside a table gives them, and the two pages of the code table in use
// where its name or its first line tells them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class PageId : std::uint8_t {
    cp437, cp850, cp852, cp866, cp773, cp775, cp1250, cp1251, cp1252, cp1257, iso8859_13,
};
constexpr std::size_t page_count = 11;

constexpr PageId page_at(std::size_t i) { return static_cast<PageId>(i); }
constexpr std::size_t page_index(PageId p) { return static_cast<std::size_t>(p); }

/// "CP1257", "ISO-8859-13".
std::string_view page_name(PageId page);
/// The page a name gives, in any letter case and with or without its
/// blanks, '-' and '_': "CP1257", "cp 1257", "1257", "WINDOWS-1257",
/// "ANSI 1257", "OEM 775", "IBM775", "ISO-8859-13", "885913", "LATIN7".
std::optional<PageId> page_by_name(std::string_view name);

/// The character (a Unicode code point) that `byte` stands for in `page`;
/// 0 where the page leaves the byte undefined. Bytes below 0x80 are ASCII.
std::uint32_t page_character(PageId page, unsigned char byte);
/// The lower-case letter of that character; 0 when it is no letter.
std::uint32_t page_letter(PageId page, unsigned char byte);

/// The pages of a code table: it recodes text of `from` into `to`.
struct TablePages {
    PageId from;
    PageId to;
};
/// The pages of the code table file at `path`: from its name FROM_TO.COD
/// (a ready table), else from its first line as mkcod writes it ("made by
/// mkcod FROM TO"); nothing for a table written by hand.
std::optional<TablePages> pages_of_code_table(std::string_view path);

/// The pages of the code table in use, for the per-file routines: set by
/// the run when the table is loaded (nothing: unknown).
void set_table_pages(std::optional<TablePages> pages);
std::optional<TablePages> table_pages();

/// The mark that a table in `page` carries in header byte 29; 0 for a page
/// that has none (the Lithuanian DOS pages, ISO-8859-13).
unsigned char page_mark(PageId page);
/// True when `mark` is one of the marks that name `page` (several marks
/// name CP437 or CP850, one for each country's sort order).
bool mark_names(unsigned char mark, PageId page);
/// The page a mark names, as the table formats' documentation lists it
/// ("CP866"), pages outside page_count too; empty for 0 or an unknown mark.
std::string_view mark_page_name(unsigned char mark);
