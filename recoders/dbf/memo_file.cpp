#include "memo_file.h"

#include "ascii_case.h"
#include "block_io.h"
#include "code_table.h"
#include "dbf_recode.h"
#include "file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace dbf {
namespace {

// Descriptors end before the header length, which is at most 65535.
constexpr std::size_t header_area = 65536;
constexpr std::size_t memo_header_size = 512;
constexpr std::size_t block_header_size = 8;
constexpr unsigned char end_of_memo = 0x1A;
// The blocks of one walk over the table: a bitmap of 1 MiB. A memo file of
// more blocks (only block sizes below 512 reach that before 4 GiB) is done
// in several walks, each over the next range of blocks.
constexpr std::uint64_t blocks_per_walk = std::uint64_t{1} << 23;

bool is_visual_foxpro(unsigned char version)
{
    return version == 0x30 || version == 0x31 || version == 0x32;
}

bool is_foxpro(unsigned char version)
{
    return version == 0xF5 || is_visual_foxpro(version);
}

std::uint32_t read_be32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
        | static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint64_t file_size(int fd, bool& ok)
{
    struct stat st;
    ok = fstat(fd, &st) == 0;
    return ok ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct TableShape {
    unsigned char version = 0;
    std::int32_t record_count = 0;
    std::uint16_t header_length = 0;
    std::uint16_t record_length = 0;
    FieldLayout layout;
};

// The table's header and fields, from its first `available` bytes.
TableShape read_table_shape(const unsigned char* head, std::size_t available)
{
    TableShape shape;
    if (available < 32)
        return shape;
    shape.version = head[0];
    shape.record_count = read_le32(head + 4);
    shape.header_length = read_le16(head + 8);
    shape.record_length = read_le16(head + 10);
    shape.layout = read_field_layout(head, available, shape.header_length, shape.record_length,
                                     shape.version == 0x04);
    return shape;
}

// The name up to the extension of its last component (all of it when the
// last component has no '.').
std::string name_without_extension(const std::string& name)
{
    const std::size_t directory = directory_part(name).size();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot < directory ? name : name.substr(0, dot);
}

// The block a memo pointer names; 0 for none (blank, not a number, or 0,
// the memo file's header).
std::uint64_t memo_block(const unsigned char* p, std::size_t length, bool binary)
{
    if (binary)
        return static_cast<std::uint32_t>(read_le32(p));
    std::size_t from = 0, to = length;
    while (from < to && (p[from] == ' ' || p[from] == 0))
        ++from;
    while (to > from && (p[to - 1] == ' ' || p[to - 1] == 0))
        --to;
    std::uint64_t block = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return 0;
        // Beyond any memo file: kept from growing further.
        block = std::min<std::uint64_t>(block * 10 + (p[i] - '0'), std::uint64_t{1} << 48);
    }
    return block;
}

// The memo file seen through the transfer buffer: a window of whole pages
// read as a block, recoded there, and written back only where bytes
// changed, in stretches that no unchanged page divides.
class MemoWindow {
public:
    MemoWindow(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

    // Bytes [at, at + n) of the file, read into the window if they are not
    // there; n is at most a page, and at + n at most the file size.
    const unsigned char* bytes(std::uint64_t at, std::size_t n)
    {
        if (!(at >= m_start && at + n <= m_start + m_length) && !load(at))
            return nullptr;
        return m_buffer + (at - m_start);
    }

    // Recodes bytes [from, to) of the file.
    bool recode(std::uint64_t from, std::uint64_t to)
    {
        while (from < to) {
            unsigned char* p = nullptr;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, window_from(from, p)));
            if (n == 0)
                return false;
            if (translate_bytes(p, n) && !note_changed(from, from + n))
                return false;
            from += n;
        }
        return true;
    }

    // The offset of the first 0x1A at or after `from`; the file size when
    // there is none; nullopt on a read error.
    std::optional<std::uint64_t> find_end_of_memo(std::uint64_t from)
    {
        while (from < m_size) {
            unsigned char* p = nullptr;
            const std::size_t n = window_from(from, p);
            if (n == 0)
                return std::nullopt;
            if (const void* mark = std::memchr(p, end_of_memo, n))
                return from + static_cast<std::uint64_t>(static_cast<const unsigned char*>(mark) - p);
            from += n;
        }
        return m_size;
    }

    // Writes back what changed and empties the window, whose buffer is then
    // free for other use.
    bool flush()
    {
        const bool ok = write_changed();
        m_start = m_length = 0;
        return ok;
    }

private:
    // The bytes of the window from `at` (inside the file) to its end, read
    // in when `at` lies outside it: their count, 0 on a read error. Memos
    // that follow each other are so walked with one read per window.
    std::size_t window_from(std::uint64_t at, unsigned char*& p)
    {
        if (!(at >= m_start && at < m_start + m_length) && !load(at))
            return 0;
        p = m_buffer + (at - m_start);
        return m_length - static_cast<std::size_t>(at - m_start);
    }

    bool load(std::uint64_t at)
    {
        if (!flush())
            return false;
        const std::uint64_t aligned = at & ~std::uint64_t{transfer_page - 1};
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(transfer_buffer_size, m_size - aligned));
        if (read_block(m_fd, m_buffer, length, aligned) != static_cast<ssize_t>(length))
            return false;
        m_start = aligned;
        m_length = length;
        return true;
    }

    bool note_changed(std::uint64_t from, std::uint64_t to)
    {
        if (m_changed_to > m_changed_from && from <= m_changed_to + transfer_page) {
            m_changed_to = std::max(m_changed_to, to);
            return true;
        }
        const bool ok = write_changed();
        m_changed_from = from;
        m_changed_to = to;
        return ok;
    }

    bool write_changed()
    {
        const std::uint64_t from = m_changed_from, to = m_changed_to;
        m_changed_from = m_changed_to = 0;
        return to <= from
            || write_block(m_fd, m_buffer + (from - m_start), static_cast<std::size_t>(to - from), from);
    }

    int m_fd;
    std::uint64_t m_size;
    unsigned char* m_buffer = transfer_buffer();
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    std::uint64_t m_changed_from = 0, m_changed_to = 0;
};

struct MemoGeometry {
    MemoLayout layout;
    std::uint64_t block_size = 0;
    std::uint64_t first_block = 0; // the first block after the file's header
    std::uint64_t block_count = 0; // blocks that begin inside the file
};

// Marks in `done` (bit b for block first + b) the blocks in
// [first, first + done.size() * 64) that a text field of a record points
// to, records in order up to the first whose text fields do not all lie
// inside the table. False on a read error.
bool mark_memo_blocks(int table_fd, const TableShape& table, std::uint64_t table_size,
                      const std::vector<MemoField>& text_fields, std::uint64_t first,
                      std::vector<std::uint64_t>& done)
{
    std::uint64_t first_offset = UINT64_MAX, last_end = 0;
    for (const MemoField& f : text_fields) {
        first_offset = std::min(first_offset, f.offset);
        last_end = std::max(last_end, f.offset + f.length);
    }
    const bool binary = is_visual_foxpro(table.version);
    const std::uint64_t record_length = table.record_length;
    const std::uint64_t extent = last_end - first_offset;
    const std::uint64_t room = transfer_buffer_size - transfer_page;
    const std::uint64_t per_group = extent >= room ? 1 : 1 + (room - extent) / record_length;
    const std::uint64_t record_count = static_cast<std::uint64_t>(table.record_count);
    const std::uint64_t bits = done.size() * 64;
    unsigned char* buffer = transfer_buffer();

    for (std::uint64_t record = 0; record < record_count;) {
        const std::uint64_t count = std::min(per_group, record_count - record);
        const std::uint64_t group_base = table.header_length + record * record_length;
        const std::uint64_t start = group_base + first_offset;
        if (start >= table_size)
            return true;
        const std::uint64_t end = std::min(group_base + (count - 1) * record_length + last_end, table_size);
        const std::uint64_t aligned = start & ~std::uint64_t{transfer_page - 1};
        if (read_block(table_fd, buffer, end - aligned, aligned) != static_cast<ssize_t>(end - aligned))
            return false;
        for (std::uint64_t r = 0; r < count; ++r) {
            const std::uint64_t base = group_base + r * record_length;
            if (base + last_end > table_size)
                return true; // the table ends inside this record's memo fields
            for (const MemoField& f : text_fields) {
                const std::uint64_t block = memo_block(buffer + (base + f.offset - aligned), f.length,
                                                       binary && f.length == 4);
                if (block >= first && block - first < bits)
                    done[(block - first) / 64] |= std::uint64_t{1} << ((block - first) % 64);
            }
        }
        record += count;
    }
    return true;
}

// Recodes the text of the memo at block `block` when it begins at or after
// `done_until` (a memo that begins inside the text of one before it is part
// of that text) and lies wholly inside the file; `done_until` moves to its
// end. False on a read or write error.
bool recode_memo(MemoWindow& window, const MemoGeometry& memo, std::uint64_t memo_size,
                 std::uint64_t block, std::uint64_t& done_until)
{
    const std::uint64_t at = block * memo.block_size;
    if (at < done_until || (at < memo_header_size && memo.layout == MemoLayout::foxpro))
        return true;
    std::uint64_t from = at, to = 0;
    if (memo.layout == MemoLayout::dbase3) {
        std::optional<std::uint64_t> mark = window.find_end_of_memo(at);
        if (!mark)
            return false;
        if (*mark == memo_size)
            return true; // no end before the end of the file: cut short
        to = *mark;
    } else {
        if (at + block_header_size > memo_size)
            return true;
        const unsigned char* head = window.bytes(at, block_header_size);
        if (!head)
            return false;
        from = at + block_header_size;
        if (memo.layout == MemoLayout::dbase4) {
            static constexpr unsigned char text_mark[4] = {0xFF, 0xFF, 0x08, 0x00};
            // The length counts the block header too.
            const std::uint64_t length = static_cast<std::uint32_t>(read_le32(head + 4));
            if (std::memcmp(head, text_mark, 4) != 0 || length < block_header_size)
                return true;
            to = at + length;
        } else {
            if (read_be32(head) != 1)
                return true; // a picture or an object
            to = from + read_be32(head + 4);
        }
        if (to > memo_size)
            return true;
    }
    if (!window.recode(from, to))
        return false;
    done_until = to;
    return true;
}

// Where a memo file's memos lie, from its header; a block size of 0 leaves
// no block.
MemoGeometry read_memo_geometry(const unsigned char* header, std::size_t available, MemoLayout layout,
                                std::uint64_t memo_size)
{
    MemoGeometry memo{layout};
    switch (layout) {
    case MemoLayout::dbase3:
        memo.block_size = 512;
        break;
    case MemoLayout::dbase4:
        memo.block_size = available >= 22 ? read_le16(header + 20) : 0;
        break;
    case MemoLayout::foxpro:
        memo.block_size = available >= 8 ? std::uint64_t{header[6]} << 8 | header[7] : 0;
        break;
    }
    if (memo.block_size == 0)
        return memo;
    memo.first_block = layout == MemoLayout::foxpro
        ? (memo_header_size + memo.block_size - 1) / memo.block_size : 1;
    memo.block_count = (memo_size + memo.block_size - 1) / memo.block_size;
    return memo;
}

} // namespace

bool has_memo_fields(const unsigned char* head, std::size_t available)
{
    const TableShape table = read_table_shape(head, available);
    for (const MemoField& f : table.layout.memo_fields)
        if (f.type != 'B' || !is_visual_foxpro(table.version))
            return true;
    return false;
}

MemoLayout memo_layout(const std::string& memo_name, unsigned char version)
{
    if (equal_ignoring_case(memo_name.substr(name_without_extension(memo_name).size()), ".FPT"))
        return MemoLayout::foxpro;
    // Bit 3 of a dBASE version byte marks a dBASE IV memo file.
    return (version & 0x08) ? MemoLayout::dbase4 : MemoLayout::dbase3;
}

std::optional<MemoFile> find_memo_file(const std::string& table_name, unsigned char version)
{
    const std::string base = name_without_extension(table_name);
    std::optional<std::string> found;
    if (!is_foxpro(version))
        found = find_existing_file(base + ".DBT");
    if (!found)
        found = find_existing_file(base + ".FPT");
    if (!found)
        return std::nullopt;
    return MemoFile{*found, memo_layout(*found, version)};
}

std::vector<std::string> find_memo_companions(const std::string& table_name)
{
    const std::optional<std::string> table = find_existing_file(table_name);
    const int fd = table ? open(table->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return {};
    std::vector<unsigned char> head(header_area);
    const ssize_t got = read_block(fd, head.data(), head.size(), 0);
    close(fd);
    if (got <= 0 || !has_memo_fields(head.data(), static_cast<std::size_t>(got)))
        return {};
    if (auto memo = find_memo_file(table_name, head[0]))
        return {memo->name};
    return {};
}

std::string memo_output_name(const std::string& output_name, const std::string& memo_name)
{
    const std::string base = name_without_extension(output_name);
    const std::string model = output_name.substr(base.size() + (base.size() < output_name.size()));
    std::string extension = memo_name.substr(name_without_extension(memo_name).size());
    // Without a letter in the output's extension, its name decides: small
    // letters only there give a small extension.
    char last_letter = 0;
    for (char c : model)
        if (is_ascii_letter(c))
            last_letter = c;
    if (!last_letter) {
        const std::string name = last_component(base);
        bool lower = false, upper = false;
        for (char c : name) {
            lower = lower || is_ascii_lower(c);
            upper = upper || (is_ascii_letter(c) && !is_ascii_lower(c));
        }
        last_letter = lower && !upper ? 'a' : 'A';
    }
    for (std::size_t i = 1; i < extension.size(); ++i) {
        char& c = extension[i];
        if (!is_ascii_letter(c))
            continue;
        const char like = i - 1 < model.size() && is_ascii_letter(model[i - 1]) ? model[i - 1] : last_letter;
        const bool small = is_ascii_lower(like);
        c = small ? ascii_lower(c) : ascii_upper(c);
    }
    return base + extension;
}

bool recode_memos(int table_fd, int memo_fd, MemoLayout layout)
{
    bool ok = true;
    const std::uint64_t table_size = file_size(table_fd, ok);
    if (!ok)
        return false;
    const std::uint64_t memo_size = file_size(memo_fd, ok);
    if (!ok)
        return false;

    unsigned char* head = transfer_buffer();
    const ssize_t got = read_block(table_fd, head, header_area, 0);
    if (got < 0)
        return false;
    const TableShape table = read_table_shape(head, static_cast<std::size_t>(got));
    std::vector<MemoField> text_fields;
    for (const MemoField& f : table.layout.memo_fields)
        if (f.type == 'M' && f.length > 0)
            text_fields.push_back(f);
    if (text_fields.empty() || table.record_length == 0 || table.record_count < 1)
        return true;

    unsigned char header[memo_header_size] = {};
    const ssize_t header_got = read_block(memo_fd, header, sizeof header, 0);
    if (header_got < 0)
        return false;
    const MemoGeometry memo = read_memo_geometry(header, static_cast<std::size_t>(header_got), layout, memo_size);

    std::uint64_t done_until = 0;
    std::vector<std::uint64_t> done;
    for (std::uint64_t first = memo.first_block; first < memo.block_count; first += blocks_per_walk) {
        const std::uint64_t blocks = std::min(blocks_per_walk, memo.block_count - first);
        done.assign(static_cast<std::size_t>((blocks + 63) / 64), 0);
        if (!mark_memo_blocks(table_fd, table, table_size, text_fields, first, done))
            return false;
        MemoWindow window(memo_fd, memo_size);
        for (std::size_t w = 0; w < done.size(); ++w) {
            for (std::uint64_t bits = done[w]; bits != 0; bits &= bits - 1) {
                const std::uint64_t block = first + w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
                if (block < first + blocks
                    && !recode_memo(window, memo, memo_size, block, done_until))
                    return false;
            }
        }
        if (!window.flush())
            return false;
    }
    return true;
}

} // namespace dbf
