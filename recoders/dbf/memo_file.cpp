#include "memo_file.h"

#include "ascii_case.h"
#include "block_io.h"
#include "code_table.h"
#include "console.h"
#include "file_names.h"
#include "progress_record.h"
#include "table_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

namespace dbf {
namespace {

// Descriptors end before the header length, which is at most 65535.
constexpr std::size_t header_area = 65536;
constexpr std::size_t memo_header_size = 512;
constexpr std::size_t block_header_size = 8;
constexpr unsigned char end_of_memo = 0x1A;
// What begins a dBASE IV memo's block.
constexpr unsigned char text_mark[4] = {0xFF, 0xFF, 0x08, 0x00};
// The blocks of one walk over the table: a bitmap of 1 MiB. A memo file of
// more blocks (only block sizes below 512 reach that before 4 GiB) is done
// in several walks, each over the next range of blocks.
constexpr std::uint64_t blocks_per_walk = std::uint64_t{1} << 23;

std::uint32_t read_be32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
        | static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::optional<std::uint64_t> file_size(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The extension of the last component, from its last '.' on.
std::string extension_of(const std::string& name)
{
    return name.substr(without_extension(name).size());
}

// The block a memo pointer names; 0 for none (blank, not a number, or 0,
// the memo file's header). A pointer of 4 bytes is a binary block number.
std::uint64_t memo_block(const unsigned char* p, std::size_t length)
{
    if (length == 4)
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
    // With a `reader` the text is only read: each stretch of it is given to
    // the reader, nothing is recoded or written.
    MemoWindow(int fd, std::uint64_t size, const TextValueTaker* reader = nullptr)
        : m_fd(fd), m_size(size), m_resume(reader ? 0 : resume_point(fd)), m_reader(reader) {}

    // Bytes [at, at + n) of the file, read into the window if they are not
    // there; n is at most a page, and at + n at most the file size.
    const unsigned char* bytes(std::uint64_t at, std::size_t n)
    {
        if (!(at >= m_start && at + n <= m_start + m_length) && !load(at))
            return nullptr;
        return m_buffer + (at - m_start);
    }

    // Recodes bytes [from, to) of the file, but those that a killed run
    // recoded already.
    bool recode(std::uint64_t from, std::uint64_t to)
    {
        from = std::max(from, m_resume);
        while (from < to) {
            unsigned char* p = nullptr;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, window_from(from, p)));
            if (n == 0)
                return false;
            if (m_reader) {
                m_reading = m_reading && (*m_reader)(std::string_view(reinterpret_cast<const char*>(p), n));
                if (!m_reading)
                    return true;
            } else if (translate_bytes(p, n) && !note_changed(from, from + n)) {
                return false;
            }
            from += n;
        }
        return true;
    }

    // The offset of the first 0x1A in [from, bound); `bound` when there is
    // none; nullopt on a read error.
    std::optional<std::uint64_t> find_end_of_memo(std::uint64_t from, std::uint64_t bound)
    {
        while (from < bound) {
            unsigned char* p = nullptr;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(window_from(from, p), bound - from));
            if (n == 0)
                return std::nullopt;
            if (const void* mark = std::memchr(p, end_of_memo, n))
                return from + static_cast<std::uint64_t>(static_cast<const unsigned char*>(mark) - p);
            from += n;
        }
        return bound;
    }

    // The first block boundary in [from, to), `step` apart, at which a
    // dBASE IV block header begins; `to` when there is none; nullopt on a
    // read error.
    std::optional<std::uint64_t> find_block_header(std::uint64_t from, std::uint64_t to, std::uint64_t step)
    {
        for (std::uint64_t at = from; at < to; at += step) {
            if (at + sizeof text_mark > m_size)
                break;
            const unsigned char* p = bytes(at, sizeof text_mark);
            if (!p)
                return std::nullopt;
            if (std::memcmp(p, text_mark, sizeof text_mark) == 0)
                return at;
        }
        return to;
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
        note_old_bytes(m_fd, m_buffer, length, aligned);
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
        // Memos are recoded in the order of the file: what lies before
        // this stretch is done once it is written.
        return to <= from
            || (stretch_begins(m_fd, from, to)
                && write_back(m_fd, m_buffer + (from - m_start), static_cast<std::size_t>(to - from), from)
                && stretch_written(m_fd, to));
    }

    int m_fd;
    std::uint64_t m_size;
    std::uint64_t m_resume; // where a change that a killed run began goes on
    const TextValueTaker* m_reader;
    bool m_reading = true; // false once the reader has had enough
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

// The memo file's header and size: nullopt on a read error.
std::optional<MemoGeometry> read_memo_file(int memo_fd, MemoLayout layout)
{
    const std::optional<std::uint64_t> size = file_size(memo_fd);
    unsigned char header[memo_header_size] = {};
    const ssize_t got = size ? read_block(memo_fd, header, sizeof header, 0) : -1;
    if (got < 0)
        return std::nullopt;
    return read_memo_geometry(header, static_cast<std::size_t>(got), layout, *size);
}

// The blocks that the memo fields of the records name, in one range: every
// one bounds the text of the memo before it; those of text fields are
// recoded.
struct NamedBlocks {
    std::uint64_t first = 0;          // the range's first block
    std::uint64_t count = 0;          // blocks in the range
    std::vector<std::uint64_t> named; // bit b: block first + b is named
    std::vector<std::uint64_t> text;  // bit b: by a text field

    void note(std::uint64_t block, bool by_text)
    {
        if (block < first || block - first >= count)
            return;
        const std::uint64_t bit = std::uint64_t{1} << ((block - first) % 64);
        named[(block - first) / 64] |= bit;
        if (by_text)
            text[(block - first) / 64] |= bit;
    }
};

// Marks the blocks of the range that a memo field of a record names,
// records in order up to the first whose memo fields do not all lie inside
// the table. False on a read error.
bool mark_memo_blocks(int table_fd, const TableLayout& table, std::uint64_t table_size,
                      const std::vector<MemoField>& fields, NamedBlocks& blocks)
{
    const RecordSpan span = span_of(fields);
    RecordWalk walk(table_fd, table, table_size, span);
    while (walk.next_group()) {
        console_break_point();
        for (std::uint64_t r = 0; r < walk.count(); ++r) {
            const std::uint64_t base = walk.record_base(r);
            if (base + span.to > table_size)
                return true; // the table ends inside this record's memo fields
            for (const MemoField& f : fields)
                blocks.note(memo_block(walk.at(base + f.offset), f.length), f.text);
        }
    }
    return !walk.failed();
}

// The end of the text of a dBASE IV or FoxPro memo at `at` whose 8-byte
// block header is `head`, before `bound`: `at` for a memo that is not text.
std::optional<std::uint64_t> end_of_headed_memo(MemoWindow& window, const MemoGeometry& memo, std::uint64_t at,
                                                const unsigned char* head, std::uint64_t bound)
{
    if (memo.layout == MemoLayout::foxpro) {
        if (read_be32(head) != 1)
            return at; // a picture or an object
        return std::min(at + block_header_size + read_be32(head + 4), bound);
    }
    // The length counts the block header too.
    const std::uint64_t length = static_cast<std::uint32_t>(read_le32(head + 4));
    if (std::memcmp(head, text_mark, sizeof text_mark) != 0 || length < block_header_size)
        return at;
    // A length that runs over the header of a memo of its own stops there.
    return window.find_block_header(at + memo.block_size, std::min(at + length, bound), memo.block_size);
}

// Recodes the text of the memo at block `block`; its text ends at its end
// mark or length, and at `bound` (the next named block, or the end of the
// file) at the latest. False on a read or write error.
bool recode_memo(MemoWindow& window, const MemoGeometry& memo, std::uint64_t block, std::uint64_t bound)
{
    const std::uint64_t at = block * memo.block_size;
    if (memo.layout == MemoLayout::dbase3) {
        const std::optional<std::uint64_t> end = window.find_end_of_memo(at, bound);
        return end && window.recode(at, *end);
    }
    if (at + block_header_size > bound)
        return true;
    const unsigned char* head = window.bytes(at, block_header_size);
    if (!head)
        return false;
    const std::optional<std::uint64_t> end = end_of_headed_memo(window, memo, at, head, bound);
    return end && window.recode(at + block_header_size, *end);
}

// Recodes the text memos of one range in block order, each bounded by the
// next named block; the last text memo so far waits in `pending` for its
// bound (0: none, as block 0 is the header). False on a read or write
// error.
bool recode_named_memos(MemoWindow& window, const MemoGeometry& memo, const NamedBlocks& blocks,
                        std::uint64_t& pending)
{
    for (std::size_t w = 0; w < blocks.named.size(); ++w) {
        for (std::uint64_t bits = blocks.named[w]; bits != 0; bits &= bits - 1) {
            const auto b = static_cast<unsigned>(std::countr_zero(bits));
            const std::uint64_t block = blocks.first + w * 64 + b;
            if (pending && !recode_memo(window, memo, pending, block * memo.block_size))
                return false;
            pending = (blocks.text[w] >> b & 1) ? block : 0;
            console_break_point();
        }
    }
    return true;
}

// The candidates for a table's memo file with extension `extension` (in
// the table's letter case): the one named exactly, or those in other
// letter cases that no other table of the folder claims by its base name.
std::vector<std::string> memo_candidates(const std::string& table_name, const std::string& extension)
{
    const std::string exact = memo_output_name(table_name, extension);
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0)
        return exact == table_name ? std::vector<std::string>{} : std::vector<std::string>{exact};
    std::vector<std::string> candidates;
    for (const std::string& name : entries_ignoring_case(exact)) {
        if (name == table_name)
            continue; // a file is never its own memo file
        const std::string base = without_extension(name);
        bool claimed = false;
        for (const std::string& ext : {std::string(".DBF"), extension_of(table_name)})
            for (const std::string& table : entries_ignoring_case(base + ext))
                claimed = claimed || (table != table_name && without_extension(table) == base);
        if (!claimed)
            candidates.push_back(name);
    }
    return candidates;
}

bool is_regular_file(const std::string& name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

MemoSearch find_memo_file(const std::string& table_name, unsigned char version)
{
    MemoSearch search;
    for (const char* extension : {".DBT", ".FPT"}) {
        if (is_foxpro(version) && std::string_view(extension) == ".DBT")
            continue;
        search.names = memo_candidates(table_name, extension);
        if (!search.names.empty())
            break;
    }
    if (search.names.size() > 1)
        search.outcome = MemoSearch::Outcome::ambiguous;
    else if (search.names.size() == 1)
        search.outcome = is_regular_file(search.names[0]) ? MemoSearch::Outcome::found
                                                          : MemoSearch::Outcome::not_a_file;
    return search;
}

MemoLayout memo_layout(const std::string& memo_name, unsigned char version)
{
    if (equal_ignoring_case(extension_of(memo_name), ".FPT"))
        return MemoLayout::foxpro;
    // Bit 3 of a dBASE version byte marks a dBASE IV (or 7) memo file.
    return (version & 0x08) ? MemoLayout::dbase4 : MemoLayout::dbase3;
}

Companions find_memo_companions(const std::string& table_name)
{
    const int fd = open(table_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<unsigned char> head(header_area);
    const ssize_t got = read_block(fd, head.data(), head.size(), 0);
    close(fd);
    if (got <= 0 || !read_table_layout(head.data(), static_cast<std::size_t>(got)).has_memo_fields())
        return {};
    const MemoSearch memo = find_memo_file(table_name, head[0]);
    switch (memo.outcome) {
    case MemoSearch::Outcome::none:
        break;
    case MemoSearch::Outcome::found:
        return {memo.names, {}};
    case MemoSearch::Outcome::ambiguous: {
        std::string line = "Klaida - " + table_name + " memo failas neaiskus: " + memo.names[0];
        for (std::size_t i = 1; i < memo.names.size(); ++i)
            line += " ar " + memo.names[i];
        return {{}, line};
    }
    case MemoSearch::Outcome::not_a_file:
        return {{}, "Klaida - memo failas " + memo.names[0] + " nera paprastas failas"};
    }
    return {};
}

std::string memo_output_name(const std::string& output_name, const std::string& memo_name)
{
    const std::string base = without_extension(output_name);
    const std::string model = output_name.substr(base.size() + (base.size() < output_name.size()));
    std::string extension = extension_of(memo_name);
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
        c = is_ascii_lower(like) ? ascii_lower(c) : ascii_upper(c);
    }
    return base + extension;
}

MemoCheck check_memo_file(int memo_fd, MemoLayout layout)
{
    const std::optional<MemoGeometry> memo = read_memo_file(memo_fd, layout);
    if (!memo)
        return MemoCheck::failed;
    return memo->block_size == 0 ? MemoCheck::unreadable : MemoCheck::readable;
}

namespace {

// Recodes the text memos, or with a `reader` gives their text to it.
bool walk_memos(int table_fd, int memo_fd, MemoLayout layout, const TextValueTaker* reader)
{
    const std::optional<std::uint64_t> table_size = file_size(table_fd);
    const std::optional<std::uint64_t> memo_size = file_size(memo_fd);
    if (!table_size || !memo_size)
        return false;
    unsigned char* head = transfer_buffer();
    const ssize_t got = read_block(table_fd, head, header_area, 0);
    if (got < 0)
        return false;
    const TableLayout table = read_table_layout(head, static_cast<std::size_t>(got));
    std::vector<MemoField> fields;
    bool any_text = false;
    for (const MemoField& f : table.memo_fields)
        if (f.length > 0) {
            fields.push_back(f);
            any_text = any_text || f.text;
        }
    if (!any_text || table.record_length == 0 || table.record_count < 1)
        return true;
    const std::optional<MemoGeometry> memo = read_memo_file(memo_fd, layout);
    if (!memo)
        return false;

    MemoWindow window(memo_fd, *memo_size, reader);
    std::uint64_t pending = 0;
    for (std::uint64_t first = memo->first_block; first < memo->block_count; first += blocks_per_walk) {
        NamedBlocks blocks;
        blocks.first = first;
        blocks.count = std::min(blocks_per_walk, memo->block_count - first);
        blocks.named.assign(static_cast<std::size_t>((blocks.count + 63) / 64), 0);
        blocks.text = blocks.named;
        // The walk over the table reads through the window's buffer.
        if (!window.flush() || !mark_memo_blocks(table_fd, table, *table_size, fields, blocks)
            || !recode_named_memos(window, *memo, blocks, pending))
            return false;
    }
    if (pending && !recode_memo(window, *memo, pending, *memo_size))
        return false;
    return window.flush();
}

} // namespace

bool recode_memos(int table_fd, int memo_fd, MemoLayout layout)
{
    return walk_memos(table_fd, memo_fd, layout, nullptr);
}

bool each_memo_text(int table_fd, int memo_fd, MemoLayout layout, const TextValueTaker& take)
{
    return walk_memos(table_fd, memo_fd, layout, &take);
}

} // namespace dbf
