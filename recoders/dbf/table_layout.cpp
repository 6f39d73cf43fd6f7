/*
 * Turns a table's header and field descriptors into offsets and lengths within a record, then
 * reads the records in page-aligned groups. read_table_layout picks the descriptor shape by
 * version and settles how lengths are read before it assigns an offset. RecordWalk takes its
 * lengths and record count from that layout, and each successful next_group replaces the previous
 * group's bytes in the thread's transfer buffer.
 */
#include "table_layout.h"

#include "block_io.h"

#include <algorithm>
#include <cstring>

namespace dbf {
namespace {

// Visual FoxPro's descriptor flag for a field stored without code page
// translation (binary text, compiled code).
constexpr unsigned char binary_flag = 0x04;

struct DescriptorShape {
    std::size_t first;     // where the descriptors begin
    std::size_t size;      // bytes per descriptor
    std::size_t type_at;
    std::size_t length_at;
    std::size_t flags_at;  // 0: no flags
};

DescriptorShape descriptor_shape(unsigned char version)
{
    if (version == 0x04 || version == 0x8C)
        return {68, 48, 32, 33, 0};
    return {32, 32, 11, 16, is_visual_foxpro(version) ? std::size_t{18} : 0};
}

struct Descriptor {
    char type;
    std::uint64_t length;
    std::uint64_t high; // the next byte, a long character length's high byte
    unsigned char flags;
};

std::vector<Descriptor> read_descriptors(const unsigned char* head, std::size_t available,
                                         std::uint16_t header_length, const DescriptorShape& shape)
{
    std::vector<Descriptor> descriptors;
    for (std::size_t at = shape.first; at < available && head[at] != 0x0D; at += shape.size) {
        // A descriptor must fit whole, so that the reads below, the byte after the length
        // included, stay within the header and the available bytes.
        if (at + shape.size > header_length || at + shape.size > available)
            break;
        const unsigned char* d = head + at;
        const char type = static_cast<char>(d[shape.type_at]);
        descriptors.push_back({type, d[shape.length_at], type == 'C' ? d[shape.length_at + 1] : 0u,
                               shape.flags_at ? d[shape.flags_at] : std::uint8_t{0}});
    }
    return descriptors;
}

bool is_memo_type(char type, unsigned char version)
{
    const bool visual = is_visual_foxpro(version);
    // In Visual FoxPro B is a double and W a blob in the memo file.
    return type == 'M' || type == 'G' || type == 'P' || (type == 'B' && !visual) || (type == 'W' && visual);
}

} // namespace

bool is_visual_foxpro(unsigned char version)
{
    return version == 0x30 || version == 0x31 || version == 0x32;
}

bool is_foxpro(unsigned char version)
{
    return version == 0xF5 || is_visual_foxpro(version);
}

TableLayout read_table_layout(const unsigned char* head, std::size_t available)
{
    unsigned char header[12] = {};
    std::memcpy(header, head, std::min(available, sizeof header));
    TableLayout table;
    table.version = header[0];
    table.record_count = read_le32(header + 4);
    table.header_length = read_le16(header + 8);
    table.record_length = read_le16(header + 10);

    const std::vector<Descriptor> descriptors
        = read_descriptors(head, available, table.header_length, descriptor_shape(table.version));
    // Both sums start at 1 for the deletion flag.
    std::uint64_t short_total = 1, long_total = 1;
    for (const Descriptor& d : descriptors) {
        short_total += d.length;
        long_total += d.length + 256 * d.high;
    }
    // The short reading wins when it fits. One character field with length byte 44 and next byte 1
    // gives 45 or 301; a record length of 301 selects the long one. If neither fits, the short
    // lengths stay and adds_up is false.
    const bool use_long = short_total != table.record_length && long_total == table.record_length;
    table.adds_up = short_total == table.record_length || long_total == table.record_length;

    std::uint64_t offset = 1;
    for (const Descriptor& d : descriptors) {
        const std::uint64_t length = d.length + (use_long ? 256 * d.high : 0);
        const bool binary = (d.flags & binary_flag) != 0;
        table.fields.push_back({d.type, offset, length, d.flags});
        if (d.type == 'C' && !binary)
            table.text_fields.push_back({offset, length});
        else if (is_memo_type(d.type, table.version))
            table.memo_fields.push_back({offset, length, d.type, d.type == 'M' && !binary});
        // Fields that are not recoded advance the offset too, or later ones would be misplaced.
        offset += length;
    }
    return table;
}

// A negative count or a zero record length leaves no records, so next_group returns false at once.
RecordWalk::RecordWalk(int fd, const TableLayout& table, std::uint64_t file_size, RecordSpan span)
    : m_fd(fd), m_file_size(file_size), m_header_length(table.header_length),
      m_record_length(table.record_length),
      m_record_count(table.record_count > 0 && table.record_length > 0
                         ? static_cast<std::uint64_t>(table.record_count) : 0),
      m_span(span), m_data(transfer_buffer())
{
    // The span of one record is never more than about half a megabyte (at
    // most 2046 descriptors of 255 bytes), so a group holds at least one.
    const std::uint64_t extent = span.to - span.from;
    // One page is held back for the bytes that rounding the start down adds. With a room of 1000,
    // an extent of 100 and records of 300, a group holds 1 + 900 / 300 = 4 records.
    const std::uint64_t room = transfer_buffer_size - transfer_page;
    m_per_group = extent >= room || m_record_length == 0 ? 1 : 1 + (room - extent) / m_record_length;
}

bool RecordWalk::next_group()
{
    if (m_failed || m_next_record >= m_record_count)
        return false;
    m_count = std::min(m_per_group, m_record_count - m_next_record);
    m_group_base = m_header_length + m_next_record * m_record_length;
    const std::uint64_t first = m_group_base + m_span.from;
    if (first >= m_file_size)
        return false;
    // At the end of the file the group is cut short, but m_count still includes records whose
    // bytes lie beyond it.
    const std::uint64_t end = std::min(m_group_base + (m_count - 1) * m_record_length + m_span.to, m_file_size);
    m_start = first & ~std::uint64_t{transfer_page - 1};
    m_length = static_cast<std::size_t>(end - m_start);
    // The end is already limited to the file size, so a short read counts as a failure.
    if (read_block(m_fd, m_data, m_length, m_start) != static_cast<ssize_t>(m_length)) {
        m_failed = true;
        return false;
    }
    // Advances only after a full read, so next_record() never passes a group that failed.
    m_next_record += m_count;
    return true;
}

} // namespace dbf
