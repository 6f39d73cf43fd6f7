#include "piece_log.h"

#include "block_io.h"
#include "whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace {

// A log page: its sequence number (low 32 bits) and the page where the
// header of its part of the record begins (top 32 bits), the bytes of runs
// it holds, "LTPL", the runs, and a checksum of the rest of the page in its
// last 8 bytes. A page that a power cut cut short fails its checksum: its
// batch was never written back, since a batch goes to its file only once
// its pages are synced. A page of another part (one whose header a power
// cut lost) is none of this log's.
//
// A run: the file's index (top 16 bits: a batch record numbers the files
// of all its units) and the offset (low 48 bits), the
// size, then an old and a new checksum for each piece of [offset, offset +
// size), a piece being that stretch's part of one sector.
constexpr std::size_t page = transfer_page;
constexpr std::uint64_t sector = 512;
constexpr std::size_t page_head = 16;
constexpr std::size_t page_end = page - 8;
constexpr std::size_t run_head = 16;
constexpr std::size_t piece_sums = 8;
constexpr std::string_view page_magic = "LTPL";
constexpr unsigned file_shift = 48;
constexpr std::uint64_t offset_mask = (std::uint64_t{1} << file_shift) - 1;
// The memory that the batches of all lanes share: their bytes wait in it
// until their checksums are synced.
constexpr std::size_t batches_size = std::size_t{4} << 20;
// The old bytes of a batch are read back for their checksums in windows of
// this size.
constexpr std::size_t before_window = std::size_t{64} << 10;

std::uint32_t piece_sum(const unsigned char* p, std::size_t n)
{
    const std::uint64_t h = record_checksum(p, n);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(read_le32(p));
}

// The end of the piece that `at` lies in, within a stretch ending at `end`.
std::uint64_t piece_end(std::uint64_t at, std::uint64_t end)
{
    return std::min(end, (at / sector + 1) * sector);
}

std::uint64_t pieces_of(std::uint64_t offset, std::uint64_t size)
{
    return (offset + size - 1) / sector - offset / sector + 1;
}

bool sync_data(int fd)
{
    return fdatasync(fd) == 0 || errno == EINVAL;
}

} // namespace

void PieceLog::begin(int record_fd, std::uint64_t part_page, std::uint64_t first_page, const std::vector<int>& fds,
                     int folder_fd, std::size_t file_base)
{
    m_part_page = part_page;
    m_file_base = file_base;
    m_any_loaded = false;
    m_record_fd = record_fd;
    m_folder_fd = folder_fd;
    m_fds = fds;
    m_first_page = first_page;
    m_next_page = first_page;
    m_sequence = 0;
    m_folder_synced = false;
    m_runs.clear();
    m_piece_is_new.clear();
    m_old_pieces = m_new_pieces = m_other_pieces = 0;
    set_lanes(1);
    drop_held();
}

void PieceLog::set_lanes(std::size_t lanes)
{
    m_batch_size = m_record_fd < 0
        ? SIZE_MAX
        : std::max(transfer_buffer_size, batches_size / std::clamp<std::size_t>(lanes, 1, max_lanes));
}

void PieceLog::drop_held()
{
    for (Batch& batch : m_batches) {
        batch.held.clear();
        batch.old_sums.clear();
        batch.noted.file = SIZE_MAX;
        batch.logged = false;
    }
}

bool PieceLog::write_back(std::size_t lane, std::size_t file, const unsigned char* data, std::size_t size,
                          std::uint64_t offset)
{
    if (size == 0)
        return true;
    Batch& batch = m_batches[std::min(lane, max_lanes - 1)];
    if (!m_runs.empty())
        return write_back_resumed(batch, file, data, size, offset);
    return hold(batch, file, data, size, offset);
}

bool PieceLog::hold(Batch& batch, std::size_t file, const unsigned char* data, std::size_t size,
                    std::uint64_t offset)
{
    std::size_t used = batch.held.empty() ? 0 : batch.held.back().at + batch.held.back().size;
    if (used + size > m_batch_size && !batch.held.empty()) {
        if (!flush(batch))
            return false;
        used = 0;
    }
    // A lane's batch takes its room once; a small file's change, held
    // whole, the room its file was given (hold_whole), grown only past it.
    if (m_batch_size != SIZE_MAX && batch.bytes.capacity() < m_batch_size)
        batch.bytes.reserve(m_batch_size);
    batch.bytes.resize(used);
    batch.bytes.insert(batch.bytes.end(), data, data + size);
    Held h{file, offset, size, used};
    // The old checksums of its whole sectors, when its lane's routine told
    // them as it read the block.
    const std::uint64_t first = (offset + sector - 1) / sector, end = (offset + size) / sector;
    const NotedBlock& noted = batch.noted;
    if (noted.file == file && end > first && first >= noted.first_sector
        && end <= noted.first_sector + noted.sums.size()) {
        h.sums_sector = first;
        h.sums_at = batch.old_sums.size();
        h.sums_count = static_cast<std::size_t>(end - first);
        const auto from = noted.sums.begin() + static_cast<std::ptrdiff_t>(first - noted.first_sector);
        batch.old_sums.insert(batch.old_sums.end(), from, from + static_cast<std::ptrdiff_t>(h.sums_count));
    }
    batch.held.push_back(h);
    return used + size < m_batch_size || flush(batch);
}

// A change that a killed run began goes on: of what the routine writes
// back, the pieces the log names new are left, the old ones written at once
// (their checksums are on the disk already), and the rest logged as in a
// new change.
bool PieceLog::write_back_resumed(Batch& batch, std::size_t file, const unsigned char* data, std::size_t size,
                                  std::uint64_t offset)
{
    const std::uint64_t end = offset + size;
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), std::pair{file, offset},
                                [](const std::pair<std::size_t, std::uint64_t>& key, const LoggedRun& r) {
                                    return std::tie(key.first, key.second) < std::tie(r.file, r.offset);
                                });
    if (run != m_runs.begin() && std::prev(run)->file == file && std::prev(run)->offset + std::prev(run)->size > offset)
        --run;
    std::uint64_t direct_from = offset, direct_to = offset;
    auto write_direct = [&] {
        return direct_to <= direct_from
            || write_block(m_fds[file], data + (direct_from - offset), static_cast<std::size_t>(direct_to - direct_from),
                           direct_from);
    };
    for (std::uint64_t at = offset; at < end;) {
        const bool in_run = run != m_runs.end() && run->file == file && run->offset <= at;
        if (!in_run) {
            const std::uint64_t next = run != m_runs.end() && run->file == file ? std::min(end, run->offset) : end;
            if (!hold(batch, file, data + (at - offset), static_cast<std::size_t>(next - at), at))
                return false;
            at = next;
            continue;
        }
        const std::uint64_t run_end = run->offset + run->size;
        const std::uint64_t to = std::min(end, piece_end(at, run_end));
        const std::size_t piece = run->first_piece + static_cast<std::size_t>(at / sector - run->offset / sector);
        if (!m_piece_is_new[piece]) {
            if (at != direct_to) {
                if (!write_direct())
                    return false;
                direct_from = at;
            }
            direct_to = to;
        }
        at = to;
        if (at >= run_end)
            ++run;
    }
    return write_direct();
}

void PieceLog::note_old_bytes(std::size_t lane, std::size_t file, const unsigned char* data, std::size_t size,
                              std::uint64_t offset)
{
    NotedBlock& noted = m_batches[std::min(lane, max_lanes - 1)].noted;
    const std::uint64_t first = (offset + sector - 1) / sector, end = (offset + size) / sector;
    noted.file = file;
    noted.first_sector = first;
    noted.sums.resize(end > first ? static_cast<std::size_t>(end - first) : 0);
    for (std::size_t i = 0; i < noted.sums.size(); ++i)
        noted.sums[i] = piece_sum(data + ((first + i) * sector - offset), sector);
}

bool PieceLog::make_log_pages(Batch& batch, std::vector<unsigned char>& log)
{
    // The old bytes are read back through a buffer of each thread's own.
    thread_local std::vector<unsigned char> before(before_window);
    log.clear();
    std::size_t page_at = 0, used = page_end; // no page begun yet
    auto close_page = [&] {
        if (log.empty())
            return;
        unsigned char* p = log.data() + page_at;
        write_le64(p, (m_part_page << 32) | ++m_sequence);
        put32(p + 8, static_cast<std::uint32_t>(used - page_head));
        std::memcpy(p + 12, page_magic.data(), page_magic.size());
        write_le64(p + page_end, record_checksum(p, page_end));
    };
    for (const Held& h : batch.held) {
        const unsigned char* after = batch.bytes.data() + h.at;
        const std::uint64_t end = h.offset + h.size;
        // The old bytes of [window, window_end), read when a piece needs them.
        std::uint64_t window = h.offset, window_end = h.offset;
        auto old_bytes = [&](std::uint64_t a, std::uint64_t b) -> const unsigned char* {
            if (b > window_end) {
                window = a;
                window_end = std::min(end, (a / sector) * sector + before_window);
                const auto n = static_cast<std::size_t>(window_end - window);
                const ssize_t got = read_block(m_fds[h.file], before.data(), n, window);
                if (got < 0)
                    return nullptr;
                // Bytes past the file's end read as a hole would.
                std::memset(before.data() + got, 0, n - static_cast<std::size_t>(got));
            }
            return before.data() + (a - window);
        };
        for (std::uint64_t at = h.offset; at < end;) {
            if (used + run_head + piece_sums > page_end) {
                close_page();
                page_at = log.size();
                log.resize(page_at + page, 0);
                used = page_head;
            }
            const std::uint64_t room = (page_end - used - run_head) / piece_sums;
            const std::uint64_t run_to = std::min(end, (at / sector + room) * sector);
            unsigned char* r = log.data() + page_at + used;
            write_le64(r, at | (static_cast<std::uint64_t>(h.file + m_file_base) << file_shift));
            put32(r + 8, static_cast<std::uint32_t>(run_to - at));
            used += run_head;
            for (std::uint64_t a = at; a < run_to;) {
                const std::uint64_t b = piece_end(a, run_to);
                const auto n = static_cast<std::size_t>(b - a);
                const std::uint64_t in_sums = a / sector - h.sums_sector;
                std::uint32_t old_sum = 0;
                if (n == sector && h.sums_count > 0 && a / sector >= h.sums_sector && in_sums < h.sums_count)
                    old_sum = batch.old_sums[h.sums_at + static_cast<std::size_t>(in_sums)];
                else if (const unsigned char* old = old_bytes(a, b))
                    old_sum = piece_sum(old, n);
                else
                    return false;
                unsigned char* s = log.data() + page_at + used;
                put32(s, old_sum);
                put32(s + 4, piece_sum(after + (a - h.offset), n));
                used += piece_sums;
                a = b;
            }
            at = run_to;
        }
    }
    close_page();
    return true;
}

bool PieceLog::folder_made_durable()
{
    const std::lock_guard lock(m_folder_mutex);
    if (!m_folder_synced)
        m_folder_synced = sync_folder(m_folder_fd);
    return m_folder_synced;
}

// Writes the log pages of a batch's held bytes into the record, unsynced.
bool PieceLog::write_log(Batch& batch)
{
    thread_local std::vector<unsigned char> log;
    if (batch.held.empty() || batch.logged)
        return true;
    if (!make_log_pages(batch, log))
        return false;
    const std::uint64_t pages = log.size() / page;
    const std::uint64_t at = m_next_page.fetch_add(pages);
    batch.logged = write_block(m_record_fd, log.data(), log.size(), at * page);
    return batch.logged;
}

bool PieceLog::flush(Batch& batch)
{
    if (batch.held.empty())
        return true;
    return write_log(batch) && sync_data(m_record_fd) && folder_made_durable() && write_held(batch);
}

// Writes a batch's held bytes into their files, once their log is on the
// disk.
bool PieceLog::write_held(Batch& batch)
{
    for (const Held& h : batch.held)
        if (!write_block(m_fds[h.file], batch.bytes.data() + h.at, h.size, h.offset))
            return false;
    // The batch's bytes start on their way to the disk now, so that the
    // sync that makes them durable has little left to wait for.
    for (std::size_t file = 0; file < m_fds.size(); ++file) {
        std::uint64_t from = UINT64_MAX, to = 0;
        for (const Held& h : batch.held)
            if (h.file == file) {
                from = std::min(from, h.offset);
                to = std::max(to, h.offset + h.size);
            }
        if (to > from)
            sync_file_range(m_fds[file], static_cast<off_t>(from), static_cast<off_t>(to - from),
                            SYNC_FILE_RANGE_WRITE);
    }
    batch.held.clear();
    batch.old_sums.clear();
    batch.logged = false;
    return true;
}

std::size_t PieceLog::held_bytes() const
{
    std::size_t bytes = 0;
    for (const Batch& batch : m_batches)
        bytes += batch.held.empty() ? 0 : batch.held.back().at + batch.held.back().size;
    return bytes;
}

void PieceLog::set_aside()
{
    for (Batch& batch : m_batches) {
        const std::size_t held = batch.held.empty() ? 0 : batch.held.back().at + batch.held.back().size;
        batch.bytes.resize(held);
        // Room well past what is held is given back; a copy costs less than
        // the memory kept.
        if (batch.bytes.capacity() > held + held / 8 + transfer_page)
            batch.bytes.shrink_to_fit();
    }
}

void PieceLog::hold_whole(std::size_t bytes)
{
    m_batches[0].bytes.reserve(bytes);
}

bool PieceLog::write_held_log()
{
    for (Batch& batch : m_batches)
        if (!write_log(batch))
            return false;
    return true;
}

void PieceLog::move_to(int record_fd, std::uint64_t part_page, std::uint64_t first_page, std::size_t file_base,
                       int folder_fd)
{
    m_record_fd = record_fd;
    m_part_page = part_page;
    m_first_page = first_page;
    m_next_page = first_page;
    m_file_base = file_base;
    m_folder_fd = folder_fd;
}

bool PieceLog::write_held_bytes()
{
    m_folder_synced = true;
    for (Batch& batch : m_batches)
        if (!write_held(batch))
            return false;
    return true;
}

bool PieceLog::flush_all()
{
    for (Batch& batch : m_batches)
        if (!flush(batch))
            return false;
    return true;
}

// Takes the runs of one log page that is whole: false for a page that
// names what no log of these files can (a file it lacks, a run that does
// not fit its page).
bool PieceLog::read_log_page(const unsigned char* p, std::vector<LoggedRun>& runs, std::vector<std::uint64_t>& sums)
{
    const std::size_t used = get32(p + 8);
    if (used > page_end - page_head)
        return false;
    for (std::size_t at = page_head; at < page_head + used;) {
        if (at + run_head > page_head + used)
            return false;
        const std::uint64_t where = read_le64(p + at);
        const std::size_t file = static_cast<std::size_t>(where >> file_shift);
        const std::uint64_t offset = where & offset_mask, size = get32(p + at + 8);
        if (size == 0)
            return false;
        const std::uint64_t pieces = pieces_of(offset, size);
        if (at + run_head + pieces * piece_sums > page_head + used)
            return false;
        // A record of several units holds the runs of the others too.
        if (file >= m_file_base && file - m_file_base < m_fds.size()) {
            runs.push_back({file - m_file_base, offset, size, sums.size()});
            for (std::uint64_t i = 0; i < pieces; ++i)
                sums.push_back(read_le64(p + at + run_head + i * piece_sums));
        }
        at += run_head + static_cast<std::size_t>(pieces) * piece_sums;
    }
    return true;
}

PieceLog::Loaded PieceLog::load(int record_fd, std::uint64_t part_page, const std::vector<std::uint64_t>& pages,
                                std::uint64_t end_page, const std::vector<int>& fds, int folder_fd,
                                std::size_t file_base)
{
    begin(record_fd, part_page, end_page, fds, folder_fd, file_base);
    std::vector<std::uint64_t> sums; // each piece's old and new checksums, as read
    std::vector<unsigned char> buffer(page);
    for (const std::uint64_t at : pages) {
        // A page cut short since it was found (on a disk that took no
        // more) reads as a torn one: its batch was never written back.
        const ssize_t got = read_block(record_fd, buffer.data(), page, at * page);
        if (got < 0)
            return Loaded::failed;
        std::memset(buffer.data() + got, 0, page - static_cast<std::size_t>(got));
        const unsigned char* p = buffer.data();
        const bool whole = std::memcmp(p + 12, page_magic.data(), page_magic.size()) == 0
            && read_le64(p + page_end) == record_checksum(p, page_end) && read_le64(p) >> 32 == part_page;
        if (whole && !read_log_page(p, m_runs, sums))
            return Loaded::changed;
        if (whole)
            m_sequence = std::max(m_sequence.load(), read_le64(p) & UINT32_MAX);
    }
    m_any_loaded = !pages.empty();
    std::sort(m_runs.begin(), m_runs.end(),
              [](const LoggedRun& a, const LoggedRun& b) { return std::tie(a.file, a.offset) < std::tie(b.file, b.offset); });
    // Its folder was synced before anything of the log went to a file.
    m_folder_synced = !m_runs.empty();
    if (!look_at_pieces(sums))
        return Loaded::failed;
    return m_other_pieces > 0 ? Loaded::changed : Loaded::whole;
}

// Reads every piece the log names and tells it old, new or neither; a run
// that overlaps another or reaches past its file's end counts as neither.
bool PieceLog::look_at_pieces(const std::vector<std::uint64_t>& sums)
{
    m_piece_is_new.assign(sums.size(), false);
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        const LoggedRun& run = m_runs[i];
        struct stat st;
        if (fstat(m_fds[run.file], &st) != 0)
            return false;
        const bool overlaps = i + 1 < m_runs.size() && m_runs[i + 1].file == run.file
            && m_runs[i + 1].offset < run.offset + run.size;
        if (overlaps || run.offset + run.size > static_cast<std::uint64_t>(st.st_size)) {
            m_other_pieces += pieces_of(run.offset, run.size);
            continue;
        }
        bytes.resize(static_cast<std::size_t>(run.size));
        if (read_block(m_fds[run.file], bytes.data(), bytes.size(), run.offset) != static_cast<ssize_t>(bytes.size()))
            return false;
        std::size_t piece = run.first_piece;
        for (std::uint64_t a = run.offset; a < run.offset + run.size; ++piece) {
            const std::uint64_t b = piece_end(a, run.offset + run.size);
            const std::uint32_t now = piece_sum(bytes.data() + (a - run.offset), static_cast<std::size_t>(b - a));
            const auto old_sum = static_cast<std::uint32_t>(sums[piece]);
            const auto new_sum = static_cast<std::uint32_t>(sums[piece] >> 32);
            // A piece that the change leaves as it was is both: writing it
            // changes nothing, and it tells nothing of how far the change went.
            if (now == old_sum && old_sum == new_sum)
                m_piece_is_new[piece] = true;
            else if (now == new_sum) {
                m_piece_is_new[piece] = true;
                ++m_new_pieces;
            } else if (now == old_sum)
                ++m_old_pieces;
            else
                ++m_other_pieces;
            a = b;
        }
    }
    return true;
}
