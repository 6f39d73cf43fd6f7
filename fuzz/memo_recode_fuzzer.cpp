// Fuzz target: the recoding of a table's memo file, on any table, memo file
// and code table. The input: a flags byte (bits 1-2: a hole after the
// table, as recode_input.h gives it; bits 3-4: a hole of that many 700 KiB
// zeros after the memo file's first 512 bytes, so that memos lie in several
// transfer blocks; bits 5-6: the layout, dBASE III, dBASE IV or FoxPro), a
// length byte and that much code table text, a 16-bit little-endian table
// length, the table, and the memo file. The result must be exactly that of
// the plain rule, worked on the memo file's bytes in memory: every block
// that a text field of a record points to, in ascending order, has its text
// recoded up to its end mark or length, the next block any memo field names
// (or a dBASE IV block header) or the end of the file, whichever comes first.
#include "code_table.h"
#include "dbf_recode.h"
#include "fuzz_support.h"
#include "memo_file.h"
#include "recode_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr std::size_t hole_unit = 700 * 1024;

std::uint64_t read_number(const std::string& b, std::size_t at, int bytes, bool big_endian = false)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const std::size_t k = big_endian ? at + static_cast<std::size_t>(i)
                                         : at + static_cast<std::size_t>(bytes - 1 - i);
        v = (v << 8) | (k < b.size() ? static_cast<unsigned char>(b[k]) : 0u);
    }
    return v;
}

// The block number in a memo pointer: 4 bytes little-endian, or ASCII
// digits with blanks or NULs around them; 0 for none.
std::uint64_t pointer_block(const std::string& field)
{
    if (field.size() == 4)
        return read_number(field, 0, 4);
    const std::size_t from = field.find_first_not_of(std::string(" \0", 2));
    const std::size_t to = field.find_last_not_of(std::string(" \0", 2));
    if (from == std::string::npos)
        return 0;
    const std::string digits = field.substr(from, to + 1 - from);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    std::uint64_t block = 0;
    for (char c : digits)
        block = std::min<std::uint64_t>(block * 10 + static_cast<std::uint64_t>(c - '0'), std::uint64_t{1} << 48);
    return block;
}

// The block numbers that the memo fields of the table's records name, each
// with whether a text field names it.
std::map<std::uint64_t, bool> memo_pointers(const std::string& t)
{
    std::map<std::uint64_t, bool> blocks;
    const dbf::TableLayout layout = dbf::read_table_layout(reinterpret_cast<const unsigned char*>(t.data()),
                                                           std::min<std::size_t>(t.size(), 65536));
    std::vector<dbf::MemoField> fields;
    std::uint64_t last_end = 0;
    bool any_text = false;
    for (const dbf::MemoField& f : layout.memo_fields)
        if (f.length > 0) {
            fields.push_back(f);
            last_end = std::max(last_end, f.offset + f.length);
            any_text = any_text || f.text;
        }
    if (!any_text || layout.record_length == 0 || layout.record_count < 1)
        return blocks;
    for (std::uint64_t r = 0; r < static_cast<std::uint64_t>(layout.record_count); ++r) {
        const std::uint64_t base = layout.header_length + r * layout.record_length;
        if (base + last_end > t.size())
            break;
        for (const dbf::MemoField& f : fields)
            blocks[pointer_block(t.substr(base + f.offset, f.length))] |= f.text;
    }
    return blocks;
}

// The end of the text of the memo at `at`, before `bound`; `at` when it
// has no text.
std::uint64_t text_end(const std::string& m, std::uint64_t at, std::uint64_t bound, std::uint64_t block_size,
                       dbf::MemoLayout layout)
{
    if (layout == dbf::MemoLayout::dbase3)
        return std::min<std::uint64_t>(m.find('\x1a', at), bound);
    if (at + 8 > bound)
        return at;
    if (layout == dbf::MemoLayout::foxpro)
        return read_number(m, at, 4, true) != 1 ? at : std::min(at + 8 + read_number(m, at + 4, 4, true), bound);
    const std::string mark("\xff\xff\x08\x00", 4);
    if (m.compare(at, 4, mark) != 0 || read_number(m, at + 4, 4) < 8)
        return at;
    std::uint64_t to = std::min(at + read_number(m, at + 4, 4), bound);
    for (std::uint64_t k = at + block_size; k < to && k + 4 <= m.size(); k += block_size)
        if (m.compare(k, 4, mark) == 0)
            return k;
    return to;
}

std::string expected_memo(std::string m, const std::map<std::uint64_t, bool>& pointers, dbf::MemoLayout layout)
{
    std::uint64_t block_size = 512;
    if (layout == dbf::MemoLayout::dbase4)
        block_size = m.size() >= 22 ? read_number(m, 20, 2) : 0;
    if (layout == dbf::MemoLayout::foxpro)
        block_size = m.size() >= 8 ? read_number(m, 6, 2, true) : 0;
    if (block_size == 0)
        return m;
    // The blocks named that begin after the header and inside the file.
    const std::uint64_t size = m.size();
    const std::uint64_t first = layout == dbf::MemoLayout::foxpro ? (512 + block_size - 1) / block_size : 1;
    std::vector<std::pair<std::uint64_t, bool>> starts;
    for (auto [block, text] : pointers)
        if (block >= first && block < (size + block_size - 1) / block_size)
            starts.push_back({block * block_size, text});
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const auto [at, text] = starts[i];
        if (!text)
            continue;
        const std::uint64_t bound = i + 1 < starts.size() ? starts[i + 1].first : size;
        const std::uint64_t from = layout == dbf::MemoLayout::dbase3 ? at : at + 8;
        const std::uint64_t to = text_end(m, at, bound, block_size, layout);
        for (std::uint64_t k = from; k < to; ++k)
            m[k] = static_cast<char>(code_table()[static_cast<unsigned char>(m[k])]);
    }
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size < 4u + data[1])
        return 0;
    const std::size_t table_at = 4u + data[1];
    const std::size_t table_size = std::min<std::size_t>(std::size_t{data[2 + data[1]]} | std::size_t{data[3 + data[1]]} << 8,
                                                         size - table_at);
    // The code table and the table, in the form recode_input reads.
    std::vector<std::uint8_t> head(data, data + 2 + data[1]);
    head.insert(head.end(), data + table_at, data + table_at + table_size);
    const std::optional<RecodeInput> table = take_recode_input(head.data(), head.size(), "IN.DBF");
    if (!table)
        return 0;

    const auto layout = static_cast<dbf::MemoLayout>(std::min((data[0] >> 5) & 3, 2));
    const std::uint8_t* memo = data + table_at + table_size;
    const std::size_t memo_size = size - table_at - table_size;
    const std::size_t first = std::min<std::size_t>(memo_size, 512);
    const std::string memo_name = fuzz_file("IN.MEM");
    write_fuzz_file(memo_name, memo, first, ((data[0] >> 3) & 3) * hole_unit);
    {
        int fd = open(memo_name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || write(fd, memo + first, memo_size - first) != static_cast<ssize_t>(memo_size - first))
            fuzz_fail("cannot write the memo file of the input");
        close(fd);
    }
    const std::string before = read_fuzz_file(memo_name);
    const std::string expected = expected_memo(before, memo_pointers(table->before), layout);

    int table_fd = open(table->name.c_str(), O_RDONLY | O_CLOEXEC);
    int memo_fd = open(memo_name.c_str(), O_RDWR | O_CLOEXEC);
    if (table_fd < 0 || memo_fd < 0)
        fuzz_fail("cannot open the files of the input");
    if (!dbf::recode_memos(table_fd, memo_fd, layout))
        fuzz_fail("a readable, writable memo file was not recoded");
    close(table_fd);
    close(memo_fd);
    if (read_fuzz_file(memo_name) != expected)
        fuzz_fail("the memo file differs from the memo-by-memo result");
    if (read_fuzz_file(table->name) != table->before)
        fuzz_fail("the table changed");
    return 0;
}
