#include "dbf_recode.h"

#include "block_io.h"
#include "code_table.h"
#include "console.h"
#include "file_console.h"
#include "memo_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dbf {
namespace {

constexpr std::string_view question = " - tai tikrai .DBF failas ?  (T/N) >";
static_assert(question.size() == 36);
// The question's leading blank stays on the line.
constexpr int question_backspaces = 35;

constexpr std::string_view memo_recoded_word = " su memo";
constexpr std::string_view memo_missing_word = " - memo failas nerastas";

constexpr std::size_t header_size = 32;
// Descriptors end before the header length, which is at most 65535.
constexpr std::size_t header_area = 65536;

struct TableHeader {
    unsigned char version = 0;
    std::int32_t record_count = 0;
    std::uint16_t header_length = 0;
    std::uint16_t record_length = 0;
};

bool is_known_version(unsigned char version)
{
    return version == 0x03 || version == 0x83 || version == 0x8B || version == 0xF5;
}

// The character fields of a record as stretches of adjacent fields, in field
// order. Adjacent fields do not overlap, so one translation of a stretch
// gives the bytes of translating its fields one by one.
std::vector<CharField> merge_adjacent_fields(const std::vector<CharField>& fields)
{
    std::vector<CharField> stretches;
    for (const CharField& f : fields) {
        if (f.length == 0)
            continue;
        if (!stretches.empty() && stretches.back().offset + stretches.back().length == f.offset)
            stretches.back().length += f.length;
        else
            stretches.push_back(f);
    }
    return stretches;
}

// The percent display over the records: a value is worked out only when the
// position has passed the next multiple of the divisor, about a hundred
// times in a whole table.
class PercentUpdates {
public:
    PercentUpdates(std::uint64_t divisor) : m_divisor(divisor) {}

    // The update after a record whose last field table entry lies at `position`.
    void add(std::uint64_t position)
    {
        if (position >= m_next_change) {
            const std::uint64_t value = position / m_divisor;
            update_percent_display(value);
            m_next_change = (value + 1) * m_divisor;
        }
    }

private:
    std::uint64_t m_divisor;
    std::uint64_t m_next_change = 0;
};

// Recodes the records in groups that fit the transfer buffer: each group is
// read, recoded in record and field order, and written back before the next
// is read, so the result is that of handling one field at a time even where
// fields of neighbouring records overlap. Only the pages whose bytes change
// are written back. False on an I/O error.
bool recode_records(int fd, const TableHeader& header, const FieldLayout& layout,
                    std::uint64_t file_size)
{
    const auto& fields = layout.fields;
    if (header.record_length == 0 || fields.empty() || header.record_count < 1)
        return true;

    std::uint64_t first_offset = fields[0].offset, last_end = 0;
    for (const CharField& f : fields) {
        first_offset = std::min(first_offset, f.offset);
        last_end = std::max(last_end, f.offset + f.length);
    }
    const std::vector<CharField> stretches = merge_adjacent_fields(fields);
    std::uint64_t stretch_from = UINT64_MAX, stretch_to = 0;
    for (const CharField& f : stretches) {
        stretch_from = std::min(stretch_from, f.offset);
        stretch_to = std::max(stretch_to, f.offset + f.length);
    }
    // The fields of one record never span more than about half a megabyte
    // (at most 2046 descriptors of 255 bytes), so a group holds at least one.
    const std::uint64_t extent = last_end - first_offset;
    const std::uint64_t room = transfer_buffer_size - transfer_page;
    const std::uint64_t per_group = extent >= room ? 1 : 1 + (room - extent) / header.record_length;
    const bool show_percent = file_size > 100;
    PercentUpdates percent(show_percent ? file_size / 100 : 1);
    const std::uint64_t last_field_offset = fields.back().offset;
    const std::uint64_t record_count = static_cast<std::uint64_t>(header.record_count);
    unsigned char* buffer = transfer_buffer();

    for (std::uint64_t record = 0; record < record_count;) {
        const std::uint64_t count = std::min(per_group, record_count - record);
        const std::uint64_t group_base = header.header_length + record * header.record_length;
        const std::uint64_t start = group_base + first_offset;
        const std::uint64_t end = std::min(group_base + (count - 1) * header.record_length + last_end, file_size);
        const std::uint64_t aligned = start & ~std::uint64_t{transfer_page - 1};
        if (end > aligned) {
            ssize_t got = read_block(fd, buffer, end - aligned, aligned);
            if (got != static_cast<ssize_t>(end - aligned))
                return false;
        }
        ChangedPages pages(buffer, aligned, end > aligned ? end - aligned : 0);

        std::uint64_t touched_from = UINT64_MAX, touched_to = 0;
        bool cut_short = false;
        for (std::uint64_t r = 0; r < count && !cut_short; ++r) {
            const std::uint64_t base = group_base + r * header.record_length;
            if (base + last_end <= file_size) {
                // The whole record lies inside the file.
                for (const CharField& f : stretches)
                    pages.translate(base + f.offset, f.length);
                if (!stretches.empty()) {
                    touched_from = std::min(touched_from, base + stretch_from);
                    touched_to = std::max(touched_to, base + stretch_to);
                }
            } else {
                for (const CharField& f : fields) {
                    const std::uint64_t position = base + f.offset;
                    if (position + f.length > file_size) {
                        // The table ends inside this field: it and all after it stay.
                        cut_short = true;
                        break;
                    }
                    if (f.length == 0)
                        continue;
                    pages.translate(position, f.length);
                    touched_from = std::min(touched_from, position);
                    touched_to = std::max(touched_to, position + f.length);
                }
            }
            if (!cut_short && show_percent)
                percent.add(base + last_field_offset);
        }
        if (touched_to > touched_from
            && !pages.write(fd, touched_from, touched_to))
            return false;
        if (cut_short)
            break;
        record += count;
    }
    return true;
}

} // namespace

FieldLayout read_field_layout(const unsigned char* head, std::size_t available,
                              std::uint16_t header_length, std::uint16_t record_length,
                              bool dbase7)
{
    const std::size_t first = dbase7 ? 68 : 32;
    const std::size_t size = dbase7 ? 48 : 32;
    const std::size_t type_at = dbase7 ? 32 : 11;
    const std::size_t length_at = dbase7 ? 33 : 16;

    struct Descriptor {
        char type;
        bool character;
        std::uint64_t length;
        std::uint64_t high;
    };
    std::vector<Descriptor> descriptors;
    for (std::size_t at = first; at < available && head[at] != 0x0D; at += size) {
        if (at + size > header_length || at + size > available)
            break;
        const unsigned char* d = head + at;
        bool character = d[type_at] == 'C';
        descriptors.push_back({static_cast<char>(d[type_at]), character, d[length_at],
                               character ? d[length_at + 1] : 0u});
    }

    std::uint64_t short_total = 1, long_total = 1;
    for (const Descriptor& d : descriptors) {
        short_total += d.length;
        long_total += d.length + 256 * d.high;
    }
    const bool use_long = short_total != record_length && long_total == record_length;

    FieldLayout layout;
    layout.adds_up = short_total == record_length || long_total == record_length;
    std::uint64_t offset = 1;
    for (const Descriptor& d : descriptors) {
        std::uint64_t length = d.length + (use_long ? 256 * d.high : 0);
        if (d.character)
            layout.fields.push_back({offset, length});
        else if (d.type == 'M' || d.type == 'G' || d.type == 'P' || d.type == 'B')
            layout.memo_fields.push_back({offset, length, d.type});
        offset += length;
    }
    return layout;
}

namespace {

struct Head {
    TableHeader header;
    std::size_t available = 0; // header area bytes read, in the transfer buffer
};

// Reads the header area into the transfer buffer: false on a read error.
bool read_head(int fd, Head& head)
{
    unsigned char* bytes = transfer_buffer();
    ssize_t got = read_block(fd, bytes, header_area, 0);
    if (got < 0)
        return false;
    head.available = static_cast<std::size_t>(got);
    // Header bytes that a short file lacks count as 0.
    if (head.available < header_size)
        std::memset(bytes + head.available, 0, header_size - head.available);
    head.header.version = bytes[0];
    head.header.record_count = read_le32(bytes + 4);
    head.header.header_length = read_le16(bytes + 8);
    head.header.record_length = read_le16(bytes + 10);
    return true;
}

FieldLayout layout_of(const Head& head)
{
    return read_field_layout(transfer_buffer(), head.available, head.header.header_length,
                             head.header.record_length, head.header.version == 0x04);
}

FileKind examine_file(int fd)
{
    Head head;
    if (!read_head(fd, head))
        return FileKind::unreadable;
    // A table whose fields do not fill its records is not what its version
    // byte claims: recoding it would rewrite bytes that are not text.
    if (!is_known_version(head.header.version) || !layout_of(head).adds_up)
        return FileKind::doubtful;
    return FileKind::recognised;
}

RecodeResult recode_open_file(const RecodeTarget& target)
{
    Head head;
    struct stat st;
    if (!read_head(target.fd, head) || fstat(target.fd, &st) != 0)
        return end_with_disk_error();
    const FieldLayout layout = layout_of(head);
    // The word after the name: the memo file is recoded too, or it is
    // missing, so that the memos keep the old code page (status 1).
    const bool with_memo = !target.companion_fds.empty();
    const bool memo_missing = !with_memo && has_memo_fields(transfer_buffer(), head.available);
    if (with_memo)
        console_write(memo_recoded_word);
    else if (memo_missing)
        console_write(memo_missing_word);
    begin_percent_display();
    if (!recode_records(target.fd, head.header, layout, static_cast<std::uint64_t>(st.st_size)))
        return end_with_disk_error();
    const std::string memo_name = target.companion_names.empty() ? "" : target.companion_names[0];
    if (with_memo && !recode_memos(target.fd, target.companion_fds[0], memo_layout(memo_name, head.header.version)))
        return end_with_disk_error();
    const RecodeResult result = end_recoded();
    return result == RecodeResult::done && memo_missing ? RecodeResult::left_alone : result;
}

} // namespace

const FileRoutine routine{question, question_backspaces, examine_file, recode_open_file};

RecodeResult recode_file(const std::string& name)
{
    return recode_in_place(routine, name);
}

} // namespace dbf
