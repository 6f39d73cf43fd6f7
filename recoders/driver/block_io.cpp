#include "block_io.h"

#include "code_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

unsigned char* transfer_buffer()
{
    // Page-aligned, so that its place in a page can match the file
    // position's: copies in and out of the page cache then stay fast.
    alignas(transfer_page) static unsigned char buffer[transfer_buffer_size];
    return buffer;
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
    return transfer_all(size, [&](std::size_t done) {
        return pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    }) == static_cast<ssize_t>(size);
}

ChangedPages::ChangedPages(unsigned char* data, std::uint64_t offset, std::size_t size)
    : m_data(data), m_offset(offset), m_first_page(offset / transfer_page),
      m_may_change(code_table_may_change(data, size))
{
}

void ChangedPages::translate(std::uint64_t from, std::size_t size)
{
    while (m_may_change && size > 0) {
        const std::uint64_t page = from / transfer_page;
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, (page + 1) * transfer_page - from));
        if (translate_bytes(m_data + (from - m_offset), piece))
            m_changed.set(static_cast<std::size_t>(page - m_first_page));
        from += piece;
        size -= piece;
    }
}

bool ChangedPages::write(int fd, std::uint64_t from, std::uint64_t to) const
{
    std::uint64_t run_from = from, run_to = from;
    auto write_run = [&] {
        return run_to <= run_from
            || write_block(fd, m_data + (run_from - m_offset), static_cast<std::size_t>(run_to - run_from), run_from);
    };
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t page = at / transfer_page;
        const std::uint64_t page_end = std::min(to, (page + 1) * transfer_page);
        if (m_changed.test(static_cast<std::size_t>(page - m_first_page))) {
            if (run_to != at) {
                if (!write_run())
                    return false;
                run_from = at;
            }
            run_to = page_end;
        }
        at = page_end;
    }
    return write_run();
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
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(v);
}
