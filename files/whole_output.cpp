#include "whole_output.h"

#include "file_lock.h"
#include "file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

namespace {

constexpr std::string_view own_prefix = ".lt~";
constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t random_letters = 6;
constexpr std::string_view pending_magic = "LT-PENDING 1\n";
// A pending record names a few files: anything longer is not one.
constexpr std::size_t pending_record_limit = 64 * 1024;

std::uint64_t checksum(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037u;
    for (char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return h;
}

// The output's name as it appears in the names of the run's own files: the
// name itself, or, when that would make them too long, its beginning and a
// checksum of the whole.
std::string name_key(std::string_view name)
{
    constexpr std::size_t longest_addition = 4 + 1 + random_letters + 4;
    if (name.size() + longest_addition <= NAME_MAX)
        return std::string(name);
    static constexpr char hex[] = "0123456789abcdef";
    std::string key(name.substr(0, 200));
    key += '~';
    const std::uint64_t sum = checksum(name);
    for (int shift = 60; shift >= 0; shift -= 4)
        key += hex[(sum >> shift) & 15];
    return key;
}

// Six letters and digits that another run is unlikely to pick at the same
// moment; O_EXCL settles every collision anyway.
std::string random_suffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[random_letters] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
        for (unsigned char& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<unsigned char>(seed >> 16);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += letters[b % (sizeof letters - 1)];
    return suffix;
}

// --- the files an early end removes: written before each file exists,
// read by a signal handler.

struct Unfinished {
    int dir_fd;
    char name[NAME_MAX + 1];
};
constexpr int unfinished_slots = 16;
Unfinished g_unfinished[unfinished_slots];
volatile sig_atomic_t g_slot_used[unfinished_slots];

int note_unfinished(int dir_fd, const std::string& name)
{
    for (int i = 0; i < unfinished_slots; ++i) {
        if (g_slot_used[i])
            continue;
        g_unfinished[i].dir_fd = dir_fd;
        std::memset(g_unfinished[i].name, 0, sizeof g_unfinished[i].name);
        name.copy(g_unfinished[i].name, NAME_MAX);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_slot_used[i] = 1;
        return i;
    }
    return -1;
}

void forget_unfinished(int slot)
{
    if (slot >= 0)
        g_slot_used[slot] = 0;
}

void append_field(std::string& record, std::string_view text)
{
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        record += static_cast<char>((n >> (8 * i)) & 0xFF);
    record += text;
}

bool take_field(std::string_view& rest, std::string& field)
{
    if (rest.size() < 4)
        return false;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
    rest.remove_prefix(4);
    if (rest.size() < n)
        return false;
    field.assign(rest.substr(0, n));
    rest.remove_prefix(n);
    return true;
}

bool read_whole(int fd, std::string& text)
{
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > pending_record_limit)
            return false;
    }
}

struct PendingEntry {
    std::string folder; // absolute
    std::string temporary;
    std::string target;
};

// The entries of a pending record, each temporary file whole; nothing when
// the record is cut short (its renames never began).
std::optional<std::vector<PendingEntry>> parse_pending_record(std::string_view text)
{
    if (text.size() < pending_magic.size() + 8 || !text.starts_with(pending_magic))
        return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - 8);
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < 8; ++i)
        stored |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[body.size() + i])) << (8 * i);
    if (stored != checksum(body))
        return std::nullopt;
    std::string_view rest = body.substr(pending_magic.size());
    std::vector<PendingEntry> entries;
    while (!rest.empty()) {
        PendingEntry e;
        if (!take_field(rest, e.folder) || !take_field(rest, e.temporary) || !take_field(rest, e.target))
            return std::nullopt;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Finishes the renames that a pending record names: a temporary file no
// longer there was renamed before the run ended. True when one was left.
bool finish_pending(const std::vector<PendingEntry>& entries)
{
    bool finished = false;
    for (const PendingEntry& e : entries) {
        const int dir = open(e.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            continue;
        struct stat st;
        if (fstatat(dir, e.temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && renameat(dir, e.temporary.c_str(), dir, e.target.c_str()) == 0) {
            sync_folder(dir);
            finished = true;
        }
        close(dir);
    }
    return finished;
}

// True when the file `name` of the folder is a temporary file of `prefix`'s
// output.
bool is_temporary_of(std::string_view name, std::string_view prefix)
{
    return name.size() == prefix.size() + random_letters + temporary_suffix.size() && name.starts_with(prefix)
        && name.ends_with(temporary_suffix);
}

// Removes the temporary files of an output that no run holds: true when
// one was removed.
bool remove_abandoned_temporaries(const Folder& folder, const std::string& prefix)
{
    const int dup_fd = fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
    if (!dir) {
        if (dup_fd >= 0)
            close(dup_fd);
        return false;
    }
    // The copy of the descriptor shares its place in the folder with the
    // folder's own: the listing starts from the top.
    rewinddir(dir);
    std::set<std::string> found;
    while (const dirent* e = readdir(dir))
        if (is_temporary_of(e->d_name, prefix))
            found.insert(e->d_name);
    closedir(dir);
    bool removed = false;
    for (const std::string& name : found) {
        const int fd = openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        const bool abandoned = fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
            && lock_file(fd, F_WRLCK) == LockResult::locked;
        if (abandoned && unlinkat(folder.fd(), name.c_str(), 0) == 0)
            removed = true;
        close(fd);
    }
    return removed;
}

} // namespace

std::shared_ptr<const Folder> Folder::of(const std::string& name)
{
    const std::string dir = directory_part(name);
    const std::string opened = dir.empty() ? "." : dir;
    const int fd = open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string absolute;
    if (fd >= 0)
        if (char* resolved = realpath(opened.c_str(), nullptr)) {
            absolute = resolved;
            free(resolved);
        }
    if (!absolute.empty() && absolute.back() != '/')
        absolute += '/';
    return std::shared_ptr<const Folder>(new Folder(fd, dir, absolute));
}

bool sync_folder(int dir_fd)
{
    // Some file systems cannot sync a folder: their entries are as durable
    // as they make them.
    return fsync(dir_fd) == 0 || errno == EINVAL || errno == EBADF;
}

Folder::~Folder()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::string temporary_prefix(std::string_view name)
{
    return std::string(own_prefix) + name_key(name) + "~";
}

bool is_own_file_name(std::string_view name)
{
    const std::string last = last_component(name);
    return last.size() >= own_prefix.size() && equal_ignoring_case(last.substr(0, own_prefix.size()), own_prefix);
}

std::string pending_record_name(std::string_view name)
{
    return std::string(own_prefix) + name_key(name) + ".pending";
}

std::string progress_record_name(std::string_view name)
{
    return std::string(own_prefix) + name_key(name) + ".progress";
}

void remove_unfinished_outputs()
{
    for (int i = 0; i < unfinished_slots; ++i)
        if (g_slot_used[i])
            unlinkat(g_unfinished[i].dir_fd, g_unfinished[i].name, 0);
}

int OutputUnit::create(const std::shared_ptr<const Folder>& folder, const std::string& name, mode_t mode)
{
    if (!folder || !folder->is_open()) {
        errno = ENOENT;
        return -1;
    }
    const std::string prefix = temporary_prefix(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        Part part{folder, prefix + random_suffix() + std::string(temporary_suffix), name, -1};
        part.slot = note_unfinished(folder->fd(), part.temporary);
        if (part.slot < 0) {
            errno = EMFILE;
            return -1;
        }
        const int fd = openat(folder->fd(), part.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            const int error = errno;
            forget_unfinished(part.slot);
            errno = error;
            if (error == EEXIST)
                continue;
            return -1;
        }
        lock_file(fd, F_WRLCK);
        m_parts.push_back(std::move(part));
        m_fds.push_back(fd);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int OutputUnit::create_unnamed(mode_t mode)
{
    const char* dir = getenv("TMPDIR");
    const std::string place = dir && *dir ? dir : "/tmp";
    int fd = open(place.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0 && place != "/tmp")
        fd = open("/tmp", O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0) {
        // A file system without unnamed files: a named one, gone at once.
        const std::string name = place + "/" + std::string(own_prefix) + random_suffix() + std::string(temporary_suffix);
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0)
            return -1;
        unlink(name.c_str());
    }
    m_parts.push_back(Part{});
    m_fds.push_back(fd);
    return fd;
}

bool OutputUnit::write_pending_record(int& record_fd) const
{
    const Part* first = nullptr;
    std::string record(pending_magic);
    for (const Part& p : m_parts) {
        if (p.temporary.empty())
            continue;
        if (!first)
            first = &p;
        append_field(record, p.folder->absolute());
        append_field(record, p.temporary);
        append_field(record, p.target);
    }
    const std::uint64_t sum = checksum(record);
    for (int i = 0; i < 8; ++i)
        record += static_cast<char>((sum >> (8 * i)) & 0xFF);
    const int dir = first->folder->fd();
    const std::string name = pending_record_name(first->target);
    record_fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (record_fd < 0)
        return false;
    lock_file(record_fd, F_WRLCK);
    bool ok = true;
    for (std::size_t done = 0; ok && done < record.size();) {
        const ssize_t n = write(record_fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (ok && fsync(record_fd) == 0 && sync_folder(dir))
        return true;
    unlinkat(dir, name.c_str(), 0);
    close(record_fd);
    record_fd = -1;
    return false;
}

std::size_t OutputUnit::rename_all()
{
    std::size_t renamed = 0;
    for (Part& p : m_parts) {
        if (p.temporary.empty())
            continue;
        if (renameat(p.folder->fd(), p.temporary.c_str(), p.folder->fd(), p.target.c_str()) != 0)
            break;
        forget_unfinished(p.slot);
        p.slot = -1;
        p.temporary.clear();
        ++renamed;
    }
    return renamed;
}

// The renames made durable as far as the folders allow: each output is a
// whole file whichever name a power cut leaves it under, so a folder that
// cannot be synced is no failure of the run.
void OutputUnit::sync_folders() const
{
    std::vector<int> folders;
    for (const Part& p : m_parts)
        if (p.folder && std::find(folders.begin(), folders.end(), p.folder->fd()) == folders.end())
            folders.push_back(p.folder->fd());
    for (int dir : folders)
        sync_folder(dir);
}

bool OutputUnit::commit()
{
    std::size_t named = 0;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (m_parts[i].temporary.empty())
            continue;
        ++named;
        if (fsync(m_fds[i]) != 0) {
            discard();
            return false;
        }
    }
    if (named < 2) {
        const bool ok = rename_all() == named;
        sync_folders();
        discard();
        return ok;
    }
    int record_fd = -1;
    if (!write_pending_record(record_fd)) {
        discard();
        return false;
    }
    // Every temporary file is whole now: from here on a later run finishes
    // the renames, so an early end no longer removes them.
    for (Part& p : m_parts) {
        forget_unfinished(p.slot);
        p.slot = -1;
    }
    const Part& first = *std::find_if(m_parts.begin(), m_parts.end(), [](const Part& p) { return !p.temporary.empty(); });
    const int record_dir = first.folder->fd();
    const std::string record_name = pending_record_name(first.target);
    const std::size_t renamed = rename_all();
    // Before the first rename the old outputs are all there: the unit is
    // given up. After it, the record stays with the temporary files not yet
    // renamed, for the next run to finish.
    bool ok = renamed == named;
    if (renamed == 0 || renamed == named)
        ok = unlinkat(record_dir, record_name.c_str(), 0) == 0 && ok;
    else
        for (Part& p : m_parts)
            p.temporary.clear();
    sync_folders();
    close(record_fd);
    discard();
    return ok;
}

void OutputUnit::discard()
{
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        Part& p = m_parts[i];
        if (!p.temporary.empty())
            unlinkat(p.folder->fd(), p.temporary.c_str(), 0);
        forget_unfinished(p.slot);
        close(m_fds[i]);
    }
    m_parts.clear();
    m_fds.clear();
}

Leftovers clear_leftovers(const Folder& folder, const std::string& name)
{
    if (!folder.is_open())
        return Leftovers::none;
    Leftovers result = Leftovers::none;
    const std::string record_name = pending_record_name(name);
    const int record_fd = openat(folder.fd(), record_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (record_fd >= 0) {
        if (lock_file(record_fd, F_WRLCK) == LockResult::held_by_another) {
            close(record_fd);
            return Leftovers::none;
        }
        std::string text;
        if (read_whole(record_fd, text))
            if (const auto entries = parse_pending_record(text); entries && finish_pending(*entries))
                result = Leftovers::finished;
        unlinkat(folder.fd(), record_name.c_str(), 0);
        close(record_fd);
    }
    if (remove_abandoned_temporaries(folder, temporary_prefix(name)) && result == Leftovers::none)
        result = Leftovers::removed;
    return result;
}
