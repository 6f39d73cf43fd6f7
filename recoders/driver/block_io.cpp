/*
 * Moves file bytes by explicit offset in whole blocks and writes back as little of a recoded block
 * as it can. A block is read into memory, a ChangedPages is made over it and translates parts of
 * it in place, and a BlockOutput then sends it either back to its own file or into a copy. In a
 * copy, m_next is the mark up to which the target is done, so the blocks of one BlockOutput must
 * come in ascending order and finish must follow the last. Transfers share one retry loop, and
 * copies skip holes by asking the file system where data lies.
 */
#include "block_io.h"

#include "code_table.h"
#include "console.h"
#include "progress_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

unsigned char* transfer_buffer()
{
    // Page-aligned, so that its place in a page can match the file
    // position's: copies in and out of the page cache then stay fast. Each
    // thread that recodes a range of a file has its own.
    struct Free {
        // Memory from aligned_alloc must go back through free; the default deleter would call
        // delete on it.
        void operator()(unsigned char* p) const { std::free(p); }
    };
    thread_local std::unique_ptr<unsigned char, Free> buffer;
    if (!buffer) {
        // aligned_alloc wants a size that is a multiple of the alignment: 1048576 bytes are 256
        // pages of 4096.
        buffer.reset(static_cast<unsigned char*>(std::aligned_alloc(transfer_page, transfer_buffer_size)));
        if (!buffer)
            throw std::bad_alloc();
    }
    return buffer.get();
}

namespace {

// Repeats a transfer until `size` bytes have moved, the file ends (a transfer
// of 0) or a transfer fails; EINTR is retried. `transfer(done)` moves bytes
// from `done` on. Returns the count moved, or -1 on a failure.
template <typename Transfer>
ssize_t transfer_all(std::size_t size, Transfer transfer)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // An early end gives a count below size, not -1, so readers can tell a short file from an
    // error.
    return static_cast<ssize_t>(done);
}

} // namespace

ssize_t read_block(int fd, unsigned char* data, std::size_t size, std::uint64_t offset)
{
    return transfer_all(size, [&](std::size_t done) {
        return pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    });
}

bool write_block(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset)
{
    // A failure (-1) and a short count both differ from size, so one comparison covers them.
    return transfer_all(size, [&](std::size_t done) {
        return pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    }) == static_cast<ssize_t>(size);
}

// The block must already be in data when the object is made, because the code table is checked
// against its bytes here. Bits in m_changed count from m_first_page: for a block at offset 5000
// that is page 1, so file page 3 is bit 2.
ChangedPages::ChangedPages(unsigned char* data, std::uint64_t offset, std::size_t size)
    : m_data(data), m_offset(offset), m_first_page(offset / transfer_page),
      m_may_change(code_table_may_change(data, size))
{
}

void ChangedPages::translate(std::uint64_t from, std::size_t size)
{
    while (m_may_change && size > 0) {
        const std::uint64_t page = from / transfer_page;
        // The first piece ends at a page boundary, so later ones start on one. From 5000 with size
        // 8000 the pieces are 3192, 4096 and 712 bytes, in pages 1, 2 and 3.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, (page + 1) * transfer_page - from));
        if (translate_bytes(m_data + (from - m_offset), piece))
            m_changed.set(static_cast<std::size_t>(page - m_first_page));
        from += piece;
        size -= piece;
    }
}

// Joins neighbouring wanted pages into one write and clips the first and last to [from, to). With
// from 5000, to 14000 and pages 1 and 3 wanted, it writes [5000, 8192) and [12288, 14000). It asks
// wanted once for each page in ascending order, which write_copy relies on.
template <typename Wanted, typename Write>
bool ChangedPages::write_runs(std::uint64_t from, std::uint64_t to, Wanted wanted, Write write) const
{
    std::uint64_t run_from = from, run_to = from;
    auto write_run = [&] {
        return run_to <= run_from
            || write(m_data + (run_from - m_offset), static_cast<std::size_t>(run_to - run_from), run_from);
    };
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t page = at / transfer_page;
        const std::uint64_t page_end = std::min(to, (page + 1) * transfer_page);
        if (wanted(page, m_changed.test(static_cast<std::size_t>(page - m_first_page)))) {
            // A gap lies between the pending run and this page, so the run is written before a new
            // one starts. If no page was wanted yet the run is empty and write_run does nothing.
            if (run_to != at) {
                if (!write_run())
                    return false;
                run_from = at;
            }
            run_to = page_end;
        }
        at = page_end;
    }
    // The last run has no later page to push it out.
    return write_run();
}

bool ChangedPages::write(int fd, std::uint64_t from, std::uint64_t to, std::size_t lane) const
{
    return write_runs(
        from, to, [](std::uint64_t, bool changed) { return changed; },
        [&](const unsigned char* data, std::size_t size, std::uint64_t at) {
            return write_back(fd, data, size, at, lane);
        });
}

namespace {

// The data of a file as a walk over its extents: where the data goes on
// from an offset, and where it stops. A file system that cannot tell holes
// has data everywhere.
class DataExtents {
public:
    explicit DataExtents(int fd) : m_fd(fd) {}
    // The [from, to) of the data at or after `at`, up to `end`; from == end
    // when there is none.
    std::pair<std::uint64_t, std::uint64_t> next(std::uint64_t at, std::uint64_t end)
    {
        if (at >= end)
            return {end, end};
        const off_t data = lseek(m_fd, static_cast<off_t>(at), SEEK_DATA);
        // ENXIO means no data from here to the end of the file. Other errors count the whole rest
        // as data, which costs extra copying but loses no bytes.
        if (data < 0)
            return errno == ENXIO ? std::pair{end, end} : std::pair{at, end};
        const auto from = std::min(end, static_cast<std::uint64_t>(data));
        // These seeks move the descriptor's own position; read_block and write_block pass their
        // offsets and don't depend on it.
        const off_t hole = lseek(m_fd, data, SEEK_HOLE);
        const auto to = hole < 0 ? end : std::min(end, static_cast<std::uint64_t>(hole));
        return {from, std::max(from, to)};
    }

private:
    int m_fd;
};

} // namespace

bool ChangedPages::write_copy(int fd, std::uint64_t from, std::uint64_t to, int source) const
{
    DataExtents extents(source);
    std::pair<std::uint64_t, std::uint64_t> data = extents.next(from, to);
    return write_runs(
        from, to,
        [&](std::uint64_t page, bool changed) {
            const std::uint64_t begin = page * transfer_page, end = begin + transfer_page;
            // The extent only moves forward, in step with the ascending pages. With data in [0,
            // 8192) and [16384, 20480), page 2 moves it to the second extent, which starts beyond
            // that page, so an unchanged page 2 is left out.
            while (data.second <= begin && data.first < to)
                data = extents.next(data.second, to);
            return changed || (data.first < end && data.second > begin);
        },
        [&](const unsigned char* bytes, std::size_t size, std::uint64_t at) {
            return write_block(fd, bytes, size, at);
        });
}

namespace {

// Copies [from, to) through a buffer, for files the kernel cannot copy
// between.
bool copy_through_buffer(int source, int target, std::uint64_t from, std::uint64_t to)
{
    std::vector<unsigned char> buffer(std::min<std::uint64_t>(to - from, std::uint64_t{1} << 16));
    while (from < to) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
        const ssize_t got = read_block(source, buffer.data(), n, from);
        // A read error leaves got at -1 and a failed write leaves it positive, so both return
        // false.
        if (got <= 0 || !write_block(target, buffer.data(), static_cast<std::size_t>(got), from))
            return got == 0; // the input ends early: nothing more to copy
        from += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool copy_data(int source, int target, std::uint64_t from, std::uint64_t to)
{
    while (from < to) {
        // Passing offsets by pointer leaves both file positions alone. Progress is kept in from,
        // so a fallback later in the loop goes on where the kernel stopped.
        auto in = static_cast<off_t>(from), out = static_cast<off_t>(from);
        const ssize_t n = copy_file_range(source, &in, target, &out, static_cast<std::size_t>(to - from), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // These errors say the kernel won't copy between this pair of files, not that the data is
        // bad, so plain reads and writes take over.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                      || errno == EPERM || errno == EBADF))
            return copy_through_buffer(source, target, from, to);
        if (n < 0)
            return false;
        // Zero can mean the end of the input, but some file systems also return it for files that
        // do have bytes; reading through the buffer settles which.
        if (n == 0)
            return copy_through_buffer(source, target, from, to);
        from += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

bool copy_range(int source, int target, std::uint64_t from, std::uint64_t to)
{
    // Holes are skipped rather than filled with zeros, so the target must already read as zero
    // there.
    DataExtents extents(source);
    for (auto data = extents.next(from, to); data.first < to; data = extents.next(data.second, to))
        if (!copy_data(source, target, data.first, data.second))
            return false;
    return true;
}

namespace {
// One flag for the whole process, atomic because several threads may be writing ranges; nothing
// here clears it.
std::atomic<bool> g_stopped_by_break{false};
} // namespace

bool copy_stopped_by_break()
{
    return g_stopped_by_break;
}

BlockOutput::BlockOutput(int source, int target, std::uint64_t begin, std::size_t lane)
    : m_source(source), m_target(target), m_next(begin), m_lane(lane)
{
}

bool BlockOutput::copy_gap(std::uint64_t to)
{
    if (to <= m_next)
        return true;
    const bool ok = copy_range(m_source, m_target, m_next, to);
    m_next = to;
    return ok;
}

bool BlockOutput::write(const ChangedPages& pages, std::uint64_t from, std::uint64_t to)
{
    if (!copying())
        return pages.write(m_target, from, to, m_lane);
    // A copy stops at a Ctrl-C; a change in place never stops half done.
    if (console_break_requested()) {
        g_stopped_by_break = true;
        return false;
    }
    // Bytes before m_next were written already (a block may begin in the
    // page its neighbour ended in): only the block's own bytes go.
    from = std::max(from, m_next);
    if (to <= from)
        return true;
    if (!copy_gap(from) || !pages.write_copy(m_target, from, to, m_source))
        return false;
    m_next = to;
    return true;
}

bool BlockOutput::finish(std::uint64_t end)
{
    // Without this, a copy would lack the input's bytes after its last block; in place they are
    // already there.
    return !copying() || copy_gap(end);
}

ssize_t read_stream(int fd, unsigned char* data, std::size_t size)
{
    return transfer_all(size, [&](std::size_t done) { return read(fd, data + done, size - done); });
}

bool write_stream(int fd, const unsigned char* data, std::size_t size)
{
    return transfer_all(size, [&](std::size_t done) { return write(fd, data + done, size - done); })
        == static_cast<ssize_t>(size);
}

std::uint16_t read_le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int32_t read_le32(const unsigned char* p)
{
    // Each byte is widened to unsigned before its shift, as a top byte of 0x80 or more shifted by
    // 24 would not fit a signed int. Four bytes of 0xFF give -1.
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(v);
}

std::uint64_t read_le64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

void write_le64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Seventy bytes take two rounds of 32 through the lanes and six single steps. Passing a result as
// h chains another piece, but the sum then depends on where the pieces were split.
std::uint64_t record_checksum(const unsigned char* p, std::size_t n, std::uint64_t h)
{
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15u;
    std::uint64_t lane[4] = {h, h ^ 1, h ^ 2, h ^ 3};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (std::size_t j = 0; j < 4; ++j) {
            std::uint64_t w;
            // memcpy allows p at any alignment; the word is taken in the machine's byte order, so
            // the sum depends on it.
            std::memcpy(&w, p + i + 8 * j, 8);
            lane[j] = (lane[j] ^ w) * k;
            // Multiplying carries only upwards, so the high half is folded back into the low bits.
            lane[j] ^= lane[j] >> 32;
        }
    // Different multipliers keep equal lanes from cancelling out under XOR.
    h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211u;
    return h;
}
