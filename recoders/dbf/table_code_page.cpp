#include "table_code_page.h"

#include "block_io.h"
#include "code_pages.h"
#include "code_table.h"
#include "file_names.h"
#include "memo_file.h"
#include "progress_record.h"
#include "whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>

namespace dbf {
namespace {

constexpr std::uint64_t mark_offset = 29;
constexpr std::uint64_t flags_offset = 28;
// FoxPro's structural .CDX, dBASE IV's production .MDX.
constexpr unsigned char index_flag = 0x01;
// A .cpg file holds one short line; a larger file is no .cpg.
constexpr std::size_t max_cpg_bytes = 256;
constexpr std::size_t header_area = 65536;
// The records read at once when a table's values are walked.
constexpr std::uint64_t values_read_at_once = 65536;

constexpr std::string_view index_word = " - atkurkite indeksus";
constexpr std::string_view index_not_copied_word = " - indekso failas nenukopijuotas";

std::string hex_byte(unsigned char b)
{
    char text[4];
    std::snprintf(text, sizeof text, "$%02X", b);
    return text;
}

bool ends_with_ignoring_case(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && equal_ignoring_case(s.substr(s.size() - end.size()), end);
}

std::optional<TableLayout> layout_of(int fd)
{
    std::vector<unsigned char> head(header_area);
    const ssize_t got = read_block(fd, head.data(), head.size(), 0);
    if (got < 0)
        return std::nullopt;
    return read_table_layout(head.data(), static_cast<std::size_t>(got));
}

// What a .cpg file holds: its text, or none when it is too large to be
// one; `failed` when it could not be read.
struct CpgRead {
    bool failed = false;
    std::optional<std::string> text;
};

CpgRead read_cpg(int fd)
{
    std::string text(max_cpg_bytes + 1, '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), 0);
    if (got < 0)
        return {true, std::nullopt};
    if (static_cast<std::size_t>(got) > max_cpg_bytes)
        return {};
    text.resize(static_cast<std::size_t>(got));
    return {false, text};
}

CpgRead read_cpg(const std::string& name)
{
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {true, std::nullopt};
    const CpgRead read = read_cpg(fd);
    close(fd);
    return read;
}

// The .cpg's text without its blanks and line end, and what stands around it.
struct CpgText {
    std::string before, core, after;
};
CpgText split_cpg(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {text, "", ""};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return {text.substr(0, first), text.substr(first, last + 1 - first), text.substr(last + 1)};
}

// The name of `to` in the style of `core`, which names another page: a
// bare number stays a number, a prefix ("CP", "windows-", "OEM ") stays
// before the new number, a name of ISO-8859-13 is written out whole.
std::string restyled(const std::string& core, PageId to)
{
    const std::string_view name = page_name(to);
    const bool to_iso = to == PageId::iso8859_13;
    const std::string number = to_iso ? "885913" : std::string(name.substr(2));
    const bool small = !core.empty() && core[0] >= 'a' && core[0] <= 'z';
    const std::size_t digits = core.find_first_of("0123456789");
    if (digits == 0 && core.find_first_not_of("0123456789") == std::string::npos)
        return number;
    auto cased = [small](std::string_view s) {
        std::string out(s);
        if (small)
            for (char& c : out)
                c = ascii_lower(c);
        return out;
    };
    const bool from_iso = page_by_name(core) == PageId::iso8859_13;
    if (to_iso || from_iso || digits == std::string::npos)
        return cased(name);
    return core.substr(0, digits) + number;
}

// The .cpg among a copy's companions (`fd` its copy's descriptor).
CpgRead companion_cpg(const RecodeTarget& target, int& fd)
{
    for (std::size_t i = 0; i < target.companion_names.size() && i < target.companion_fds.size(); ++i)
        if (is_cpg_name(target.companion_names[i])) {
            fd = target.companion_fds[i];
            return read_cpg(fd);
        }
    return {};
}

// An index file of the table's base name beside it.
bool has_index_file(const std::string& table_name)
{
    return any_existing_file(without_extension(table_name), {".CDX", ".MDX", ".NDX", ".NTX", ".IDX"});
}

// True when the code table changes a byte of the table's character fields;
// nothing when they could not be read.
std::optional<bool> text_would_change(int fd)
{
    bool changes = false;
    const bool read = each_field_value(fd, [&changes](std::string_view value) {
        std::string copy(value);
        changes = translate_bytes(reinterpret_cast<unsigned char*>(copy.data()), copy.size());
        return !changes;
    });
    return read ? std::optional(changes) : std::nullopt;
}

// The mark's part of the follow.
void plan_mark(unsigned char mark, const TablePages& pages, CodePageFollow& follow)
{
    const unsigned char target_mark = page_mark(pages.to);
    if (mark == target_mark)
        return; // already the target's: a change finished after a kill, too
    if (mark == 0 || mark_names(mark, pages.from)) {
        follow.write_mark = true;
        follow.mark = target_mark;
        return;
    }
    const std::string_view named = mark_page_name(mark);
    follow.words += " - zyme " + hex_byte(mark) + (named.empty() ? "" : " (" + std::string(named) + ")")
        + " nesutampa su lentele";
}

// The .cpg's part: its new text when it names the source page.
void plan_cpg(const std::string& text, const std::string& cpg_name, const TablePages& pages,
              CodePageFollow& follow)
{
    const CpgText parts = split_cpg(text);
    const std::optional<PageId> named = page_by_name(parts.core);
    if (named == pages.to)
        return;
    if (named != pages.from) {
        follow.words += " - " + last_component(cpg_name) + " nesutampa su lentele";
        return;
    }
    follow.cpg_text = parts.before + restyled(parts.core, pages.to) + parts.after;
}

} // namespace

bool is_cpg_name(const std::string& name)
{
    return ends_with_ignoring_case(name, ".cpg");
}

std::vector<std::string> find_cpg_file(const std::string& table_name)
{
    if (auto found = find_existing_file(without_extension(table_name) + ".cpg"))
        return {*found};
    return {};
}

bool each_text_value(const std::string& name, int fd, const TextValueTaker& take)
{
    bool more = true;
    const TextValueTaker counted = [&](std::string_view value) { return more = take(value); };
    if (!each_field_value(fd, counted))
        return false;
    const std::optional<TableLayout> table = layout_of(fd);
    if (!more || !table || !table->has_memo_fields())
        return true;
    const MemoSearch search = find_memo_file(name, table->version);
    if (search.outcome != MemoSearch::Outcome::found)
        return true;
    const int memo_fd = open(search.names[0].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (memo_fd < 0)
        return true;
    const bool ok = each_memo_text(fd, memo_fd, memo_layout(search.names[0], table->version), take);
    close(memo_fd);
    return ok;
}

namespace {

// The text values of the `records` records of one block read (`got` bytes),
// each without its trailing blanks and zeros, to `take`: false when the
// table ends inside a record or `take` wants no more.
bool take_block_values(const unsigned char* block, std::uint64_t records, std::uint64_t length, std::uint64_t got,
                       const std::vector<CharField>& fields, const TextValueTaker& take)
{
    for (std::uint64_t r = 0; r < records; ++r)
        for (const CharField& f : fields) {
            const std::uint64_t at = r * length + f.offset;
            if (at + f.length > got)
                return false; // the table ends inside the record
            std::string_view value(reinterpret_cast<const char*>(block + at), f.length);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
                value.remove_suffix(1);
            if (!take(value))
                return false;
        }
    return true;
}

} // namespace

bool each_field_value(int fd, const TextValueTaker& take)
{
    const std::optional<TableLayout> table = layout_of(fd);
    if (!table)
        return false;
    if (table->record_length == 0 || table->text_fields.empty() || table->record_count < 1)
        return true;
    const std::uint64_t length = table->record_length;
    const std::uint64_t count = static_cast<std::uint64_t>(table->record_count);
    // Fields may run past their record into the next.
    const RecordSpan span = span_of(table->text_fields);
    const std::uint64_t overhang = span.to > length ? span.to - length : 0;
    const std::uint64_t per_read = std::max<std::uint64_t>(1, values_read_at_once / length);
    std::vector<unsigned char> block(per_read * length + overhang);
    for (std::uint64_t first = 0; first < count; first += per_read) {
        const std::uint64_t n = std::min(per_read, count - first);
        const ssize_t got = read_block(fd, block.data(), static_cast<std::size_t>(n * length + overhang),
                                       table->header_length + first * length);
        if (got < 0)
            return false;
        if (!take_block_values(block.data(), n, length, static_cast<std::uint64_t>(got), table->text_fields, take))
            return true;
    }
    return true;
}

std::vector<PageSign> page_signs(const std::string& name, int fd)
{
    std::vector<PageSign> signs;
    unsigned char mark = 0;
    if (pread(fd, &mark, 1, mark_offset) == 1) {
        PageSign s{"byte 29 = " + hex_byte(mark), std::nullopt, mark != 0};
        const std::string_view named = mark_page_name(mark);
        if (!named.empty())
            s.what += " " + std::string(named);
        s.page = page_by_name(named);
        signs.push_back(std::move(s));
    }
    for (const std::string& cpg : find_cpg_file(name)) {
        const std::string core = split_cpg(read_cpg(cpg).text.value_or("")).core;
        signs.push_back({last_component(cpg) + ": " + core, page_by_name(core), true});
    }
    return signs;
}

namespace {

// The .cpg's part of the follow: false when the .cpg could not be read.
bool plan_cpg_of(const RecodeTarget& target, const TablePages& pages, CodePageFollow& follow)
{
    if (target.source_fd >= 0) {
        int fd = -1;
        const CpgRead read = companion_cpg(target, fd);
        if (read.text)
            plan_cpg(*read.text, target.name, pages, follow);
        return !read.failed;
    }
    for (const std::string& cpg : find_cpg_file(target.name)) {
        const CpgRead read = read_cpg(cpg);
        if (read.text)
            plan_cpg(*read.text, cpg, pages, follow);
        if (read.failed)
            return false;
    }
    return true;
}

} // namespace

bool plan_code_page_follow(const RecodeTarget& target, int source, const TableLayout& table,
                           CodePageFollow& follow)
{
    std::array<unsigned char, 2> flags_and_mark{};
    const ssize_t got = pread(source, flags_and_mark.data(), 2, flags_offset);
    if (got < 0)
        return false;
    if (got != 2)
        return true; // a header cut short: nothing to follow
    if (const std::optional<TablePages> pages = table_pages()) {
        plan_mark(flags_and_mark[1], *pages, follow);
        if (!plan_cpg_of(target, *pages, follow))
            return false;
    }
    const bool indexed = (flags_and_mark[0] & index_flag) != 0 || has_index_file(target.name);
    if (indexed && !table.text_fields.empty()) {
        const std::optional<bool> changes = text_would_change(source);
        if (!changes)
            return false;
        if (*changes)
            follow.words += target.source_fd >= 0 ? index_not_copied_word : index_word;
    }
    return true;
}

bool apply_code_page_follow(const RecodeTarget& target, const CodePageFollow& follow)
{
    // In place the mark goes through the progress record with the text.
    if (follow.write_mark && !write_back(target.fd, &follow.mark, 1, mark_offset))
        return false;
    if (follow.cpg_text.empty())
        return true;
    if (target.source_fd >= 0) {
        int fd = -1;
        companion_cpg(target, fd);
        return fd >= 0 && ftruncate(fd, 0) == 0
            && pwrite(fd, follow.cpg_text.data(), follow.cpg_text.size(), 0)
                == static_cast<ssize_t>(follow.cpg_text.size());
    }
    // In place the .cpg is replaced whole: a kill leaves the old one or the
    // new one, and the table's progress record has the change finished.
    const std::vector<std::string> cpgs = find_cpg_file(target.name);
    if (!cpgs.empty() && !write_now())
        return false;
    for (const std::string& cpg : cpgs) {
        struct stat st;
        const mode_t mode = stat(cpg.c_str(), &st) == 0 ? st.st_mode & 0777 : 0644;
        const std::shared_ptr<const Folder> folder = Folder::of(cpg);
        // A new .cpg that a killed run left half written goes first.
        if (folder->is_open())
            clear_leftovers(*folder, last_component(cpg));
        OutputUnit unit;
        const int fd = unit.create(folder, last_component(cpg), mode);
        if (fd < 0 || write(fd, follow.cpg_text.data(), follow.cpg_text.size())
                != static_cast<ssize_t>(follow.cpg_text.size()) || unit.commit() != OutputUnit::Committed::whole)
            return false;
    }
    return true;
}

} // namespace dbf
