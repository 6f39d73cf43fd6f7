// The layout of a dBASE, FoxPro or dBASE 7 table as its header and field
// descriptors give it, and the walk over its records that the recoding of
// the character fields and the reading of the memo pointers share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbf {

/// Where one character field lies in a record: its offset from the record's
/// first byte (the deletion flag) and its length.
struct CharField {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

/// A field whose bytes in a record point into the memo file.
struct MemoField {
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // 4: a 32-bit little-endian block number; else ASCII digits
    char type = 0;            // M, G, P, B, or W (a Visual FoxPro blob)
    bool text = false;        // a text memo, recoded with the table
};

/// One field descriptor as stored.
struct Field {
    char type = 0;
    std::uint64_t offset = 0; // from the record's first byte
    std::uint64_t length = 0;
    unsigned char flags = 0;  // Visual FoxPro's descriptor byte 18; 0 elsewhere
};

struct TableLayout {
    unsigned char version = 0;
    std::int32_t record_count = 0;
    std::uint16_t header_length = 0;
    std::uint16_t record_length = 0;
    std::vector<Field> fields;           // every descriptor, in order
    std::vector<CharField> text_fields;  // the character fields recoded, in order
    std::vector<MemoField> memo_fields;  // every field that points into the memo file
    bool adds_up = false;                // 1 + the field lengths == the record length

    bool has_memo_fields() const { return !memo_fields.empty(); }
};

/// True for the Visual FoxPro versions (0x30, 0x31, 0x32).
bool is_visual_foxpro(unsigned char version);
/// True for FoxPro 2 (0xF5) and Visual FoxPro.
bool is_foxpro(unsigned char version);

/// Reads the layout of the table whose first `available` bytes are `head`
/// (header bytes a short file lacks count as 0). dBASE 7 tables (0x04,
/// 0x8C) have a 68-byte header and 48-byte descriptors, all others a
/// 32-byte header and 32-byte descriptors; the walk ends at a 0x0D, at the
/// header length, or at the end of what is there. Each field lies after the
/// deletion flag and all fields before it, as dBASE lays records out (the
/// stored displacements are left unused: most writers leave them 0). A
/// character field's length is its length byte, or that and the next byte
/// when only those long lengths add up to the record length. Character
/// fields are recoded, and memo fields of type M are text, except in
/// Visual FoxPro tables where the field is marked binary (flag 0x04: no
/// code page translation).
TableLayout read_table_layout(const unsigned char* head, std::size_t available);

/// The bytes [from, to) of a record that a set of fields covers.
struct RecordSpan {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
template <typename Fields>
RecordSpan span_of(const Fields& fields)
{
    if (fields.empty())
        return {};
    RecordSpan span{fields.front().offset, 0};
    for (const auto& f : fields) {
        span.from = std::min(span.from, f.offset);
        span.to = std::max(span.to, f.offset + f.length);
    }
    return span;
}

/// The records of a table read in groups that fit the transfer buffer: of
/// each group the bytes from the span of its first record, rounded down to
/// a page, to the end of the span of its last or the end of the file. The
/// records come in order, from the first to the record count or the first
/// group that begins past the end of the file.
class RecordWalk {
public:
    RecordWalk(int fd, const TableLayout& table, std::uint64_t file_size, RecordSpan span);

    /// Reads the next group into the transfer buffer: false at the end of
    /// the records or on a read error (failed() tells which).
    bool next_group();
    bool failed() const { return m_failed; }
    /// Goes on from record `record` (counted from 0): the records before it
    /// are done.
    void start_at(std::uint64_t record) { m_next_record = record; }
    /// Ends before record `record`: the records from it on are another's.
    void end_at(std::uint64_t record) { m_record_count = std::min(m_record_count, record); }
    /// How many records a group holds at most.
    std::uint64_t per_group() const { return m_per_group; }
    /// The record after the group.
    std::uint64_t next_record() const { return m_next_record; }

    std::uint64_t count() const { return m_count; }
    /// The file offset of the group's record `i`.
    std::uint64_t record_base(std::uint64_t i) const { return m_group_base + i * m_record_length; }
    /// The group's bytes: from file offset start(), length() of them.
    unsigned char* data() const { return m_data; }
    std::uint64_t start() const { return m_start; }
    std::size_t length() const { return m_length; }
    const unsigned char* at(std::uint64_t offset) const { return m_data + (offset - m_start); }

private:
    int m_fd;
    std::uint64_t m_file_size;
    std::uint64_t m_header_length;
    std::uint64_t m_record_length;
    std::uint64_t m_record_count;
    RecordSpan m_span;
    std::uint64_t m_per_group;
    std::uint64_t m_next_record = 0;
    std::uint64_t m_group_base = 0;
    std::uint64_t m_count = 0;
    unsigned char* m_data;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    bool m_failed = false;
};

} // namespace dbf
