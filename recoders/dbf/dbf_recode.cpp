#include "dbf_recode.h"

#include "block_io.h"
#include "code_table.h"
#include "console.h"
#include "file_console.h"
#include "file_ranges.h"
#include "memo_file.h"
#include "progress_record.h"
#include "table_code_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

namespace dbf {
namespace {

constexpr std::string_view question = " - tai tikrai .DBF failas ?  (T/N) >";
static_assert(question.size() == 36);
// The question's leading blank stays on the line.
constexpr int question_backspaces = 35;

constexpr std::string_view memo_recoded_word = " su memo";
constexpr std::string_view memo_missing_word = " - memo failas nerastas";
constexpr std::string_view memo_unreadable_word = " - memo failas neperkoduotas";

// Descriptors end before the header length, which is at most 65535.
constexpr std::size_t header_area = 65536;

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
// times in a whole table. A table of 100 bytes or less keeps "0%".
class PercentUpdates {
public:
    explicit PercentUpdates(std::uint64_t file_size)
        : m_shown(file_size > 100), m_divisor(m_shown ? file_size / 100 : 1) {}

    // The update after a record whose last field table entry lies at `position`.
    void add(std::uint64_t position)
    {
        if (m_shown && position >= m_next_change) {
            const std::uint64_t value = position / m_divisor;
            update_percent_display(value);
            m_next_change = (value + 1) * m_divisor;
        }
    }

private:
    bool m_shown;
    std::uint64_t m_divisor;
    std::uint64_t m_next_change = 0;
};

// The character fields of a record and how they are recoded.
struct RecordPlan {
    const std::vector<CharField>* fields = nullptr;
    RecordSpan span;                  // of the fields
    std::vector<CharField> stretches; // adjacent fields merged
    RecordSpan stretch_span;
    // Where the text fills most of each record: the bytes between one
    // record's first stretch and the next record's, that are not text (the
    // other fields, the deletion flag), from the first stretch's offset on.
    // A group is then looked up as one run, a page at a time, and these
    // bytes put back: a few copies a record in place of a lookup call per
    // stretch. Empty: each stretch is looked up by itself.
    std::vector<CharField> gaps;
    std::uint64_t gap_bytes = 0; // in a record
};

// The gaps of a plan whose stretches lie within a record of `record_length`
// bytes and fill at least half of it; none otherwise.
void plan_gaps(RecordPlan& plan, std::uint64_t record_length)
{
    const std::uint64_t from = plan.stretch_span.from;
    if (plan.stretches.empty() || plan.stretch_span.to > record_length)
        return;
    std::uint64_t text = 0, at = from;
    std::vector<CharField> gaps;
    for (const CharField& f : plan.stretches) {
        if (f.offset < at)
            return; // out of order: fields that overlap
        if (f.offset > at)
            gaps.push_back({at, f.offset - at});
        text += f.length;
        at = f.offset + f.length;
    }
    if (at < from + record_length)
        gaps.push_back({at, from + record_length - at});
    if (2 * text < record_length)
        return;
    plan.gaps = std::move(gaps);
    plan.gap_bytes = record_length - text;
}

// The bytes of a group that recoding may have changed.
struct Touched {
    std::uint64_t from = UINT64_MAX;
    std::uint64_t to = 0;
    void add(std::uint64_t a, std::uint64_t b)
    {
        if (b > a) {
            from = std::min(from, a);
            to = std::max(to, b);
        }
    }
};

// Recodes the fields of the record at `base` in field order: a record that
// lies wholly inside the file by its stretches, one cut short field by field
// up to the first that does not. False when the table ends inside it.
bool recode_record(ChangedPages& pages, std::uint64_t base, const RecordPlan& plan, std::uint64_t file_size,
                   Touched& touched)
{
    if (base + plan.span.to <= file_size) {
        for (const CharField& f : plan.stretches)
            pages.translate(base + f.offset, f.length);
        touched.add(base + plan.stretch_span.from, base + plan.stretch_span.to);
        return true;
    }
    for (const CharField& f : *plan.fields) {
        const std::uint64_t position = base + f.offset;
        if (position + f.length > file_size)
            return false;
        pages.translate(position, f.length);
        touched.add(position, position + f.length);
    }
    return true;
}

// The records of a table and where they go, split into ranges of whole
// groups: each range recoded by a thread of its own for a large table.
struct RecordPass {
    int source;     // the table read
    int target;     // where it goes: the table itself, or its copy
    const TableLayout* table;
    std::uint64_t file_size;
    RecordPlan plan;
    std::uint64_t per_group = 1;
    std::size_t ranges = 1;

    // The first record of range `i`.
    std::uint64_t first_record(std::size_t i) const
    {
        return range_start(0, static_cast<std::uint64_t>(table->record_count), per_group, i, ranges);
    }
    // The file offset where range `i` begins: a copy's first range takes
    // the header, its last the bytes after the records.
    std::uint64_t range_offset(std::size_t i) const
    {
        if (i == 0)
            return 0;
        if (i >= ranges)
            return file_size;
        return std::min(file_size, table->header_length + first_record(i) * table->record_length);
    }
};

// Recodes a group of `count` whole records from `base` on as one run of
// text: the gaps set aside in `kept`, the run looked up, the gaps put back.
void recode_group_as_run(ChangedPages& pages, std::uint64_t base, std::uint64_t count, std::uint64_t record_length,
                         const RecordPlan& plan, std::vector<unsigned char>& kept, unsigned char* data,
                         std::uint64_t data_start, Touched& touched)
{
    const std::uint64_t from = base + plan.stretch_span.from;
    const std::uint64_t to = base + (count - 1) * record_length + plan.stretch_span.to;
    kept.resize(count * plan.gap_bytes);
    // The last record's gaps past its last stretch lie outside the run.
    auto each_gap = [&](auto act) {
        unsigned char* k = kept.data();
        for (std::uint64_t r = 0; r < count; ++r)
            for (const CharField& g : plan.gaps) {
                const std::uint64_t at = base + r * record_length + g.offset;
                const std::uint64_t n = std::min(g.length, to > at ? to - at : 0);
                act(data + (at - data_start), k, n);
                k += g.length;
            }
    };
    each_gap([](unsigned char* file, unsigned char* k, std::uint64_t n) { std::memcpy(k, file, n); });
    pages.translate(from, static_cast<std::size_t>(to - from));
    each_gap([](unsigned char* file, unsigned char* k, std::uint64_t n) { std::memcpy(file, k, n); });
    touched.add(from, to);
}

// Recodes the records of the group in hand in record and field order,
// calling `record_done(next, position)` after each (the next record, the
// position of its last field table entry); the bytes it may change noted
// in `touched`. False when the table ends inside a record.
template <typename RecordDone>
bool recode_group(const RecordPass& pass, const RecordWalk& walk, ChangedPages& pages,
                  std::vector<unsigned char>& kept, Touched& touched, RecordDone& record_done)
{
    const std::uint64_t last_field_offset = pass.table->text_fields.back().offset;
    const std::uint64_t first = walk.next_record() - walk.count();
    if (!pass.plan.gaps.empty() && walk.record_base(walk.count() - 1) + pass.plan.span.to <= pass.file_size) {
        recode_group_as_run(pages, walk.record_base(0), walk.count(), pass.table->record_length, pass.plan, kept,
                            walk.data(), walk.start(), touched);
        for (std::uint64_t r = 0; r < walk.count(); ++r)
            record_done(first + r + 1, walk.record_base(r) + last_field_offset);
        return true;
    }
    for (std::uint64_t r = 0; r < walk.count(); ++r) {
        const std::uint64_t base = walk.record_base(r);
        if (!recode_record(pages, base, pass.plan, pass.file_size, touched))
            return false;
        record_done(first + r + 1, base + last_field_offset);
    }
    return true;
}

// Recodes the records of range `lane` in groups that fit the transfer
// buffer: each group is read, recoded in record and field order, and
// written back before the next is read, so the result is that of handling
// one field at a time even where fields of neighbouring records overlap.
// Only the pages whose bytes change are written back in place. False on an
// I/O error.
template <typename RecordDone>
bool recode_range(const RecordPass& pass, std::size_t lane, RecordDone record_done)
{
    const std::uint64_t range_end = pass.range_offset(lane + 1);
    RecordWalk walk(pass.source, *pass.table, pass.file_size, pass.plan.span);
    // A change that a killed run began goes on after its last group.
    walk.start_at(std::max(pass.first_record(lane), resume_point(pass.target, lane)));
    walk.end_at(pass.first_record(lane + 1));
    BlockOutput output(pass.source, pass.target, pass.range_offset(lane), lane);
    std::vector<unsigned char> kept;
    while (walk.next_group()) {
        if (!output.copying())
            note_old_bytes(pass.target, walk.data(), walk.length(), walk.start(), lane);
        ChangedPages pages(walk.data(), walk.start(), walk.length());
        Touched touched;
        const bool whole = recode_group(pass, walk, pages, kept, touched, record_done);
        // A copy takes every byte the group read, recoded or not.
        if (output.copying())
            touched.add(walk.start(), walk.start() + walk.length());
        if ((pages.any_changed() || output.copying())
            && (!stretch_begins(pass.target, touched.from, touched.to, lane, range_end)
                || !output.write(pages, touched.from, touched.to)))
            return false;
        if (!stretch_written(pass.target, walk.next_record(), lane))
            return false;
        if (!whole)
            break;
    }
    return !walk.failed() && output.finish(range_end);
}

// Recodes the records, a range per thread for a large table whose fields
// lie within their records. A copy whose records cannot be read from the
// input alone (fields running into the next record read what the record
// before changed) is copied whole first and recoded in the copy. False on
// an I/O error.
bool recode_records(int source, int target, const TableLayout& table, std::uint64_t file_size)
{
    if (table.record_length == 0 || table.text_fields.empty() || table.record_count < 1)
        return BlockOutput(source, target, 0).finish(file_size);
    RecordPass pass{source, target, &table, file_size, {}};
    pass.plan.fields = &table.text_fields;
    pass.plan.span = span_of(table.text_fields);
    pass.plan.stretches = merge_adjacent_fields(table.text_fields);
    pass.plan.stretch_span = span_of(pass.plan.stretches);
    plan_gaps(pass.plan, table.record_length);
    const bool within_records = pass.plan.span.to <= table.record_length;
    if (!within_records && source != target) {
        if (!BlockOutput(source, target, 0).finish(file_size))
            return false;
        pass.source = target;
    }
    // In place, fields that run into the next record are read back after
    // the record before them was written: those writes cannot wait.
    if (!within_records && source == target && !writes_are_read_back())
        return false;
    pass.per_group = RecordWalk(pass.source, table, file_size, pass.plan.span).per_group();
    pass.ranges = within_records ? range_count(file_size) : split_of_change(1);
    PercentUpdates percent(file_size);
    if (pass.ranges == 1)
        return recode_range(pass, 0, [&](std::uint64_t, std::uint64_t position) { percent.add(position); });

    // The percent display of the ranges' sum: the position of the record
    // that many records into the table, the last one's at the end.
    std::vector<std::atomic<std::uint64_t>> next(pass.ranges);
    std::vector<std::atomic<std::uint64_t>> last(pass.ranges);
    for (std::size_t i = 0; i < pass.ranges; ++i)
        next[i] = pass.first_record(i);
    const std::uint64_t last_field_offset = table.text_fields.back().offset;
    const bool ok = run_ranges(
        pass.ranges,
        [&](std::size_t lane) {
            return recode_range(pass, lane, [&](std::uint64_t record, std::uint64_t position) {
                next[lane].store(record, std::memory_order_relaxed);
                last[lane].store(position, std::memory_order_relaxed);
            });
        },
        [&] {
            std::uint64_t done = 0;
            for (std::size_t i = 0; i < pass.ranges; ++i)
                done += next[i].load(std::memory_order_relaxed) - pass.first_record(i);
            if (done > 0)
                percent.add(table.header_length + (done - 1) * table.record_length + last_field_offset);
        });
    std::uint64_t end = 0;
    for (const auto& position : last)
        end = std::max(end, position.load());
    percent.add(end);
    return ok;
}

// Reads the table's header area and its layout: nullopt on a read error.
std::optional<TableLayout> read_table(int fd)
{
    unsigned char* bytes = transfer_buffer();
    const ssize_t got = read_block(fd, bytes, header_area, 0);
    if (got < 0)
        return std::nullopt;
    return read_table_layout(bytes, static_cast<std::size_t>(got));
}

FileKind examine_file(int fd)
{
    const std::optional<TableLayout> table = read_table(fd);
    if (!table)
        return FileKind::unreadable;
    // A table whose fields do not fill its records is not what its version
    // byte claims: recoding it would rewrite bytes that are not text.
    if (!is_known_version(table->version) || !table->adds_up)
        return FileKind::doubtful;
    return FileKind::recognised;
}

// What becomes of the memos, told after the name: recoded with the table;
// not recoded, the memo file missing or of a layout that cannot be read, so
// that they keep the old code page (status 1); or no memo file wanted.
enum class MemoState { recoded, missing, unreadable, none, failed };

// The memo file among the companions (a copy's companions hold its .cpg
// too): its index, or -1.
int memo_companion(const RecodeTarget& target)
{
    for (std::size_t i = 0; i < target.companion_fds.size(); ++i)
        if (i >= target.companion_names.size() || !is_cpg_name(target.companion_names[i]))
            return static_cast<int>(i);
    return -1;
}

MemoState memo_state(const RecodeTarget& target, const TableLayout& table, MemoLayout layout)
{
    const int memo = memo_companion(target);
    if (memo < 0)
        return table.has_memo_fields() ? MemoState::missing : MemoState::none;
    switch (check_memo_file(target.companion_fds[static_cast<std::size_t>(memo)], layout)) {
    case MemoCheck::readable:
        return MemoState::recoded;
    case MemoCheck::unreadable:
        return MemoState::unreadable;
    case MemoCheck::failed:
        break;
    }
    return MemoState::failed;
}

RecodeResult recode_open_file(const RecodeTarget& target)
{
    const int source = target.source_fd >= 0 ? target.source_fd : target.fd;
    const std::optional<TableLayout> table = read_table(source);
    struct stat st;
    if (!table || fstat(source, &st) != 0)
        return end_with_disk_error();
    // The memo file's layout, by its name (unused when there is none).
    const int memo_index = memo_companion(target);
    const MemoLayout layout = memo_index < 0
        ? MemoLayout::dbase3 : memo_layout(target.companion_names[static_cast<std::size_t>(memo_index)], table->version);
    const MemoState memo = memo_state(target, *table, layout);
    if (memo == MemoState::failed)
        return end_with_disk_error();
    if (memo == MemoState::recoded)
        console_write(memo_recoded_word);
    else if (memo == MemoState::missing)
        console_write(memo_missing_word);
    else if (memo == MemoState::unreadable)
        console_write(memo_unreadable_word);
    // The code page mark and the .cpg follow the text; what the line says
    // of them is known before the records are recoded.
    CodePageFollow follow;
    if (!plan_code_page_follow(target, source, *table, follow))
        return end_with_disk_error();
    console_write(follow.words);
    begin_percent_display();
    if (!recode_records(source, target.fd, *table, static_cast<std::uint64_t>(st.st_size)))
        return end_with_disk_error();
    if (memo == MemoState::recoded
        && !recode_memos(target.fd, target.companion_fds[static_cast<std::size_t>(memo_index)], layout))
        return end_with_disk_error();
    if (!apply_code_page_follow(target, follow))
        return end_with_disk_error();
    const RecodeResult result = end_recoded();
    const bool memos_left = memo == MemoState::missing || memo == MemoState::unreadable;
    return result == RecodeResult::done && memos_left ? RecodeResult::left_alone : result;
}

} // namespace

const FileRoutine routine{question, question_backspaces, examine_file, recode_open_file};

RecodeResult recode_file(const std::string& name)
{
    return recode_in_place(routine, name);
}

} // namespace dbf
