// Fuzz target: the recoding of a table's memo file, on any table, memo file
// and code table. The input: a flags byte (bits 1-2: a hole after the
// table, as recode_input.h gives it; bits 3-4: a hole of that many 700 KiB
// zeros after the memo file's first 512 bytes, so that memos lie in several
// transfer blocks; bits 5-6: the layout, dBASE III, dBASE IV or FoxPro), a
// length byte and that much code table text, a 16-bit little-endian table
// length, the table, and the memo file. The result must be exactly that of
// the plain rule, worked on the memo file's bytes in memory: every block
// that a text field of a record points to, in ascending order, has its text
// recoded when it begins after the text recoded before and lies inside the
// file.
#include "code_table.h"
#include "dbf_recode.h"
#include "fuzz_support.h"
#include "memo_file.h"
#include "recode_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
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

// The block numbers that the text fields of the table's records name.
std::set<std::uint64_t> memo_pointers(const std::string& t)
{
    std::set<std::uint64_t> blocks;
    if (t.size() < 32)
        return blocks;
    const auto version = static_cast<unsigned char>(t[0]);
    const auto record_count = static_cast<std::int32_t>(read_number(t, 4, 4));
    const auto header_length = static_cast<std::uint16_t>(read_number(t, 8, 2));
    const auto record_length = static_cast<std::uint16_t>(read_number(t, 10, 2));
    const std::string head = t.substr(0, 65536);
    const dbf::FieldLayout layout = dbf::read_field_layout(
        reinterpret_cast<const unsigned char*>(head.data()), head.size(), header_length,
        record_length, version == 0x04);
    std::vector<dbf::MemoField> text;
    std::uint64_t last_end = 0;
    for (const dbf::MemoField& f : layout.memo_fields)
        if (f.type == 'M' && f.length > 0) {
            text.push_back(f);
            last_end = std::max(last_end, f.offset + f.length);
        }
    if (text.empty() || record_length == 0 || record_count < 1)
        return blocks;
    const bool visual = version == 0x30 || version == 0x31 || version == 0x32;
    for (std::uint64_t r = 0; r < static_cast<std::uint64_t>(record_count); ++r) {
        const std::uint64_t base = header_length + r * record_length;
        if (base + last_end > t.size())
            break;
        for (const dbf::MemoField& f : text) {
            const std::string field = t.substr(base + f.offset, f.length);
            std::uint64_t block = 0;
            if (visual && f.length == 4) {
                block = read_number(field, 0, 4);
            } else {
                const std::size_t from = field.find_first_not_of(std::string(" \0", 2));
                const std::size_t to = field.find_last_not_of(std::string(" \0", 2));
                if (from == std::string::npos)
                    continue;
                const std::string digits = field.substr(from, to + 1 - from);
                if (digits.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                for (char c : digits)
                    block = std::min<std::uint64_t>(block * 10 + static_cast<std::uint64_t>(c - '0'),
                                                    std::uint64_t{1} << 48);
            }
            blocks.insert(block);
        }
    }
    return blocks;
}

std::string expected_memo(std::string m, const std::set<std::uint64_t>& blocks, dbf::MemoLayout layout)
{
    std::uint64_t block_size = 512;
    if (layout == dbf::MemoLayout::dbase4)
        block_size = m.size() >= 22 ? read_number(m, 20, 2) : 0;
    if (layout == dbf::MemoLayout::foxpro)
        block_size = m.size() >= 8 ? read_number(m, 6, 2, true) : 0;
    if (block_size == 0)
        return m;
    const std::uint64_t size = m.size();
    const std::uint64_t header_end = layout == dbf::MemoLayout::foxpro ? 512 : 1;
    std::uint64_t done_until = 0;
    for (std::uint64_t block : blocks) {
        if (block == 0)
            continue;
        const std::uint64_t at = block * block_size;
        if (at >= size || at < done_until || at < header_end)
            continue;
        std::uint64_t from = at, to = 0;
        if (layout == dbf::MemoLayout::dbase3) {
            to = m.find('\x1a', at);
            if (to == std::string::npos)
                continue;
        } else {
            if (at + 8 > size)
                continue;
            from = at + 8;
            if (layout == dbf::MemoLayout::dbase4) {
                if (m.compare(at, 4, std::string("\xff\xff\x08\x00", 4)) != 0 || read_number(m, at + 4, 4) < 8)
                    continue;
                to = at + read_number(m, at + 4, 4);
            } else {
                if (read_number(m, at, 4, true) != 1)
                    continue;
                to = from + read_number(m, at + 4, 4, true);
            }
            if (to > size)
                continue;
        }
        for (std::uint64_t i = from; i < to; ++i)
            m[i] = static_cast<char>(code_table()[static_cast<unsigned char>(m[i])]);
        done_until = to;
    }
    return m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    discard_standard_output();
    return 0;
}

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
