#include "progress_record.h"

#include "block_io.h"
#include "whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The record: a header page written once, then two slots used in turn, so
// that a slot cut short by a power cut leaves the one before it whole.
// A slot is a page of fields and, from its next page on, the stretch.
constexpr std::size_t page = transfer_page;
constexpr std::size_t max_files = 4;
constexpr std::size_t max_stretch = transfer_buffer_size;
constexpr std::uint64_t slot_size = page + max_stretch;
constexpr char magic[16] = "LT-PROGRESS 1\n";
constexpr std::uint32_t no_stretch = UINT32_MAX;

ProgressRecord* g_active = nullptr;
bool g_left_out = false;

void put64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

std::uint64_t checksum(const unsigned char* p, std::size_t n, std::uint64_t h = 14695981039346656037u)
{
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211u;
    return h;
}

struct Identity {
    std::uint64_t device, inode, size;
};

bool identity_of(int fd, Identity& id)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size)};
    return true;
}

// The header page: magic, file count, each file's identity, the code table,
// a checksum of all of it.
constexpr std::size_t header_ids = 24;
constexpr std::size_t header_table = header_ids + max_files * 24;
constexpr std::size_t header_sum = header_table + 256;

bool make_header(const std::vector<int>& fds, const CodeTable& table, unsigned char* header)
{
    std::memset(header, 0, page);
    std::memcpy(header, magic, sizeof magic);
    put64(header + 16, fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i) {
        Identity id{};
        if (!identity_of(fds[i], id))
            return false;
        put64(header + header_ids + 24 * i, id.device);
        put64(header + header_ids + 24 * i + 8, id.inode);
        put64(header + header_ids + 24 * i + 16, id.size);
    }
    std::memcpy(header + header_table, table.data(), table.size());
    put64(header + header_sum, checksum(header, header_sum));
    return true;
}

// A slot's fields: sequence, stretch file, stretch offset and size, each
// file's progress, a checksum of the fields and the stretch.
constexpr std::size_t slot_done = 32;
constexpr std::size_t slot_sum = slot_done + max_files * 8;

bool sync_data(int fd)
{
    return fdatasync(fd) == 0 || errno == EINVAL;
}

} // namespace

ProgressRecord::~ProgressRecord()
{
    leave();
}

int ProgressRecord::index_of(int fd) const
{
    for (std::size_t i = 0; i < m_fds.size(); ++i)
        if (m_fds[i] == fd)
            return static_cast<int>(i);
    return -1;
}

ProgressRecord::Found ProgressRecord::find(const std::shared_ptr<const Folder>& folder, const std::string& name,
                                           const std::vector<int>& fds)
{
    m_folder = folder;
    m_name = name;
    m_fds = fds;
    m_done.assign(fds.size(), nothing_done);
    m_record_fd = openat(folder->fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (m_record_fd < 0)
        return errno == ENOENT ? Found::none : Found::failed;
    unsigned char header[page];
    const ssize_t got = read_block(m_record_fd, header, page, 0);
    if (got < 0)
        return Found::failed;
    unsigned char expected[page];
    // A header cut short was being written when the run ended: its change
    // had not begun. A record of other files is not this unit's.
    if (got != static_cast<ssize_t>(page) || get64(header + header_sum) != checksum(header, header_sum)
        || !make_header(fds, CodeTable{}, expected) || std::memcmp(header, expected, header_table) != 0) {
        unlinkat(folder->fd(), name.c_str(), 0);
        close(m_record_fd);
        m_record_fd = -1;
        return Found::none;
    }
    std::memcpy(m_table.data(), header + header_table, m_table.size());

    // The newer of the two slots that are whole.
    for (std::uint64_t slot = 0; slot < 2; ++slot) {
        unsigned char fields[page];
        const std::uint64_t at = page + slot * slot_size;
        if (read_block(m_record_fd, fields, page, at) != static_cast<ssize_t>(page))
            continue;
        const std::uint64_t sequence = get64(fields);
        const auto file = static_cast<std::uint32_t>(get64(fields + 8));
        const std::uint64_t from = get64(fields + 16), size = get64(fields + 24);
        if (sequence <= m_sequence || size > max_stretch || (file != no_stretch && file >= fds.size()))
            continue;
        std::vector<unsigned char> stretch(static_cast<std::size_t>(size));
        if (read_block(m_record_fd, stretch.data(), stretch.size(), at + page) != static_cast<ssize_t>(size))
            continue;
        if (get64(fields + slot_sum) != checksum(stretch.data(), stretch.size(), checksum(fields, slot_sum)))
            continue;
        m_sequence = sequence;
        m_stretch_file = file == no_stretch ? -1 : static_cast<int>(file);
        m_stretch_from = from;
        m_stretch = std::move(stretch);
        for (std::size_t i = 0; i < fds.size(); ++i)
            m_done[i] = get64(fields + slot_done + 8 * i);
    }
    return Found::unfinished;
}

bool ProgressRecord::resume()
{
    if (m_stretch_file >= 0) {
        const int fd = m_fds[static_cast<std::size_t>(m_stretch_file)];
        if (!write_block(fd, m_stretch.data(), m_stretch.size(), m_stretch_from) || !sync_data(fd))
            return false;
    }
    g_active = this;
    return true;
}

ProgressRecord::Started ProgressRecord::start(const std::shared_ptr<const Folder>& folder, const std::string& name,
                                              const std::vector<int>& fds, const CodeTable& table)
{
    m_folder = folder;
    m_name = name;
    m_fds = fds;
    m_done.assign(fds.size(), nothing_done);
    m_table = table;
    m_sequence = 0;
    if (g_left_out)
        return Started::yes;
    if (!folder || !folder->is_open() || fds.size() > max_files)
        return Started::not_possible;
    m_record_fd = openat(folder->fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_record_fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? Started::not_possible : Started::failed;
    unsigned char header[page];
    // The record exists on the disk before the file's first change does.
    if (!make_header(fds, table, header) || !write_block(m_record_fd, header, page, 0) || !sync_data(m_record_fd)
        || fsync(folder->fd()) != 0) {
        unlinkat(folder->fd(), name.c_str(), 0);
        close(m_record_fd);
        m_record_fd = -1;
        return Started::failed;
    }
    g_active = this;
    return Started::yes;
}

bool ProgressRecord::write_slot(int file, std::uint64_t from, std::size_t size)
{
    unsigned char fields[page] = {};
    ++m_sequence;
    put64(fields, m_sequence);
    put64(fields + 8, file < 0 ? no_stretch : static_cast<std::uint64_t>(file));
    put64(fields + 16, from);
    put64(fields + 24, size);
    for (std::size_t i = 0; i < m_done.size(); ++i)
        put64(fields + slot_done + 8 * i, m_done[i]);
    put64(fields + slot_sum, checksum(m_stretch.data(), size, checksum(fields, slot_sum)));
    const std::uint64_t at = page + (m_sequence % 2) * slot_size;
    return write_block(m_record_fd, m_stretch.data(), size, at + page) && write_block(m_record_fd, fields, page, at)
        && sync_data(m_record_fd);
}

bool ProgressRecord::finish()
{
    if (g_active == this)
        g_active = nullptr;
    if (m_record_fd < 0)
        return true;
    for (int fd : m_fds)
        if (!sync_data(fd)) {
            leave();
            return false;
        }
    const bool removed = unlinkat(m_folder->fd(), m_name.c_str(), 0) == 0;
    close(m_record_fd);
    m_record_fd = -1;
    return removed;
}

void ProgressRecord::leave()
{
    if (g_active == this)
        g_active = nullptr;
    if (m_record_fd >= 0)
        close(m_record_fd);
    m_record_fd = -1;
}

bool stretch_begins(int fd, std::uint64_t from, std::uint64_t to)
{
    ProgressRecord* record = g_active;
    const int file = record ? record->index_of(fd) : -1;
    if (file < 0 || to <= from)
        return true;
    if (to - from > max_stretch)
        return false;
    record->m_stretch.resize(static_cast<std::size_t>(to - from));
    const ssize_t got = read_block(fd, record->m_stretch.data(), record->m_stretch.size(), from);
    record->m_unsynced = true;
    return got == static_cast<ssize_t>(record->m_stretch.size())
        && record->write_slot(file, from, record->m_stretch.size());
}

bool stretch_written(int fd, std::uint64_t done)
{
    ProgressRecord* record = g_active;
    const int file = record ? record->index_of(fd) : -1;
    if (file < 0)
        return true;
    if (record->m_unsynced && !sync_data(fd))
        return false;
    record->m_unsynced = false;
    record->m_done[static_cast<std::size_t>(file)] = done;
    return true;
}

std::uint64_t resume_point(int fd)
{
    const ProgressRecord* record = g_active;
    const int file = record ? record->index_of(fd) : -1;
    return file < 0 ? nothing_done : record->m_done[static_cast<std::size_t>(file)];
}

void leave_out_progress_records()
{
    g_left_out = true;
}
