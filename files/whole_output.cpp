#include "whole_output.h"

#include "file_lock.h"
#include "file_names.h"
#include "own_files.h"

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
#include <string>

namespace {

constexpr std::string_view own_prefix = ".lt~";
constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t temporary_letters = 6;
// A run's temporary file of an output has this one name, so that a second
// run writing the same output finds it and not a name of its own.
constexpr std::string_view temporary_letters_now = "output";
constexpr std::string_view pending_magic = "LT-PENDING ";
// Version 1 named each file's folder by its absolute name; version 2 names
// only entries of the record's own folder.
constexpr unsigned long pending_version = 2;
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
    constexpr std::size_t longest_addition = 4 + 1 + temporary_letters + 4;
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

// Letters and digits for a name in the system's temporary folder that
// another program is unlikely to pick at the same moment; O_EXCL settles
// every collision anyway.
std::string random_suffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[temporary_letters] = {};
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

// --- the files an early end removes: noted once each is created, by its
// inode, read by a signal handler, which removes a name only while it is
// still that file: another run may have taken the name meanwhile.

struct Unfinished {
    int dir_fd;
    dev_t device;
    ino_t inode;
    char name[NAME_MAX + 1];
};
// Room for a batch of copies waiting to be renamed together (at most 256)
// and the unit being made.
constexpr int unfinished_slots = 256 + 16;
Unfinished g_unfinished[unfinished_slots];
volatile sig_atomic_t g_slot_used[unfinished_slots];

int note_unfinished(int dir_fd, const std::string& name, const struct stat& st)
{
    for (int i = 0; i < unfinished_slots; ++i) {
        if (g_slot_used[i])
            continue;
        g_unfinished[i].dir_fd = dir_fd;
        g_unfinished[i].device = st.st_dev;
        g_unfinished[i].inode = st.st_ino;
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

// --- pending records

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

bool write_whole(int fd, std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// True when `name` of the folder is a temporary file of `prefix`'s output.
bool is_temporary_of(std::string_view name, std::string_view prefix)
{
    return name.size() == prefix.size() + temporary_letters + temporary_suffix.size() && name.starts_with(prefix)
        && name.ends_with(temporary_suffix);
}

struct PendingEntry {
    std::string temporary;
    std::string target;
    std::optional<mode_t> mode; // the output's, given at the rename (none in version 1)
};

// What a pending record's text holds.
struct PendingText {
    enum { cut_short, entries, newer, refused } kind = cut_short;
    unsigned long version = 0;
    std::vector<PendingEntry> list;
};

// The version a record's text begins with after `magic` ("LT-PENDING 2\n"):
// 0 when it has none.
unsigned long version_after(std::string_view text, std::string_view magic)
{
    if (!text.starts_with(magic))
        return 0;
    unsigned long version = 0;
    std::size_t i = magic.size();
    for (; i < text.size() && i < magic.size() + 6 && text[i] >= '0' && text[i] <= '9'; ++i)
        version = version * 10 + static_cast<unsigned long>(text[i] - '0');
    return i < text.size() && text[i] == '\n' ? version : 0;
}

// The entries of a version 1 record (each a folder, a temporary file and its
// target), taken as entries of the record's own folder when every one was
// in one folder, as the record was; nothing when they were not.
bool take_version_1_entries(std::string_view rest, std::vector<PendingEntry>& list)
{
    std::string first_folder;
    while (!rest.empty()) {
        std::string folder;
        PendingEntry e;
        if (!take_field(rest, folder) || !take_field(rest, e.temporary) || !take_field(rest, e.target))
            return false;
        if (list.empty())
            first_folder = folder;
        if (folder != first_folder)
            return false;
        list.push_back(std::move(e));
    }
    return true;
}

// Reads a pending record's text: cut short (its renames never began: a
// record is whole on the disk before the first), the entries, a newer
// format, or one that names what a record may not (another folder, a file
// that is not a temporary file of its target).
PendingText parse_pending_record(std::string_view text)
{
    PendingText parsed;
    const std::size_t magic_end = text.find('\n');
    parsed.version = version_after(text, pending_magic);
    if (parsed.version > pending_version) {
        parsed.kind = PendingText::newer;
        return parsed;
    }
    if (parsed.version == 0 || text.size() < magic_end + 1 + 8)
        return parsed;
    const std::string_view body = text.substr(0, text.size() - 8);
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < 8; ++i)
        stored |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[body.size() + i])) << (8 * i);
    if (stored != checksum(body))
        return parsed;
    std::string_view rest = body.substr(magic_end + 1);
    parsed.kind = PendingText::refused;
    if (parsed.version == 1) {
        if (!take_version_1_entries(rest, parsed.list))
            return parsed;
    } else {
        while (!rest.empty()) {
            PendingEntry e;
            std::string mode;
            if (!take_field(rest, e.temporary) || !take_field(rest, e.target) || !take_field(rest, mode)
                || mode.size() != 2)
                return parsed;
            e.mode = static_cast<mode_t>(static_cast<unsigned char>(mode[0])
                                         | static_cast<unsigned char>(mode[1]) << 8) & 07777;
            parsed.list.push_back(std::move(e));
        }
    }
    for (const PendingEntry& e : parsed.list)
        if (!is_plain_entry(e.target) || !is_plain_entry(e.temporary)
            || !is_temporary_of(e.temporary, temporary_prefix(e.target)))
            return parsed;
    parsed.kind = PendingText::entries;
    return parsed;
}

// Why the target of a pending record may not be replaced by this user: its
// words, empty when it may (none there yet, or this user's own).
std::string why_target_refused(int dir_fd, const std::string& target)
{
    struct stat st;
    if (fstatat(dir_fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == geteuid())
        return {};
    return "nurodo svetima faila " + target + ", savininkas " + owner_name(st.st_uid);
}

// A temporary file named by a pending record, looked at before anything is
// renamed: the file's own descriptor when it is to be renamed.
struct NamedTemporary {
    OwnFileLook look;
    bool live = false; // held by a running run: not this record's
};

// Finishes the renames that a pending record names, in the record's folder:
// a temporary file no longer there was renamed before the run ended, one
// that a live run holds is that run's. Nothing is renamed when any file it
// names is not this user's: the words say which.
LeftoversFound finish_pending(const Folder& folder, const std::string& record_name,
                              const std::vector<PendingEntry>& entries)
{
    std::vector<NamedTemporary> named(entries.size());
    LeftoversFound found;
    for (std::size_t i = 0; i < entries.size() && found.what == Leftovers::none; ++i) {
        named[i].look = open_own_file(folder.fd(), entries[i].temporary, OwnMode::any);
        std::string why = named[i].look.found == OwnFile::foreign
            ? entries[i].temporary + ": " + named[i].look.why
            : why_target_refused(folder.fd(), entries[i].target);
        if (!why.empty())
            found = {Leftovers::foreign, foreign_file_words(record_name, why)};
        else if (named[i].look.found == OwnFile::own)
            named[i].live = lock_if_no_run_holds(named[i].look.fd) == LockResult::held_by_another;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const NamedTemporary& t = named[i];
        if (found.what != Leftovers::foreign && t.look.found == OwnFile::own && !t.live
            && renameat(folder.fd(), entries[i].temporary.c_str(), folder.fd(), entries[i].target.c_str()) == 0) {
            found.what = Leftovers::finished;
            if (entries[i].mode)
                fchmod(t.look.fd, *entries[i].mode);
        }
        if (t.look.fd >= 0)
            close(t.look.fd);
    }
    if (found.what == Leftovers::finished)
        sync_folder(folder.fd());
    return found;
}

// Finishes or removes the pending record `record_name` of the folder.
LeftoversFound clear_pending_record(const Folder& folder, const std::string& record_name)
{
    const OwnFileLook look = open_own_file(folder.fd(), record_name);
    if (look.found == OwnFile::absent)
        return {};
    if (look.found == OwnFile::foreign)
        return {Leftovers::foreign, foreign_file_words(record_name, look.why)};
    LeftoversFound found;
    std::string text;
    if (lock_if_no_run_holds(look.fd) == LockResult::held_by_another)
        found.what = Leftovers::busy;
    else if (!read_whole(look.fd, text))
        found = {Leftovers::foreign, foreign_file_words(record_name, "neperskaitomas")};
    else if (const PendingText parsed = parse_pending_record(text); parsed.kind == PendingText::newer)
        found = {Leftovers::newer, newer_record_words(record_name, parsed.version)};
    else if (parsed.kind == PendingText::refused)
        found = {Leftovers::foreign, foreign_file_words(record_name, "nurodo failus, kuriu negali nurodyti")};
    else if (parsed.kind == PendingText::entries)
        found = finish_pending(folder, record_name, parsed.list);
    // The record goes once what it names is durable, and its going is
    // durable before the output is used again.
    if (found.what == Leftovers::none || found.what == Leftovers::finished) {
        unlinkat(folder.fd(), record_name.c_str(), 0);
        sync_folder(folder.fd());
    }
    close(look.fd);
    return found;
}

// Removes this user's temporary files of an output that no run holds.
LeftoversFound remove_abandoned_temporaries(const Folder& folder, const std::string& prefix)
{
    LeftoversFound found;
    for (const std::string& name : folder.own_entries()) {
        if (!is_temporary_of(name, prefix))
            continue;
        const OwnFileLook look = open_own_file(folder.fd(), name);
        if (look.found == OwnFile::foreign)
            return {Leftovers::foreign, foreign_file_words(name, look.why)};
        if (look.found == OwnFile::absent)
            continue;
        if (lock_if_no_run_holds(look.fd) == LockResult::held_by_another)
            found.what = Leftovers::busy;
        else if (unlinkat(folder.fd(), name.c_str(), 0) == 0 && found.what == Leftovers::none)
            found.what = Leftovers::removed;
        close(look.fd);
    }
    return found;
}

// True when the name `name` of the folder is still the file open on `fd`.
bool name_is_file(int dir_fd, const std::string& name, int fd)
{
    struct stat by_name, by_fd;
    return fstatat(dir_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &by_fd) == 0
        && by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// Creates the file `name` of the folder, exclusively, of mode 0600, and
// locks it: its descriptor, -1 when it cannot be (errno tells why). Another
// run that found it between the creation and the lock, unlocked, took it
// for a leftover and removed it: the name is tried again.
int create_locked(int dir_fd, const std::string& name)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        lock_file(fd, F_WRLCK);
        // Exactly 0600 whatever the umask; a file system without modes
        // keeps its own.
        fchmod(fd, 0600);
        if (name_is_file(dir_fd, name, fd))
            return fd;
        close(fd);
    }
    errno = EBUSY;
    return -1;
}

} // namespace

std::shared_ptr<const Folder> Folder::of(const std::string& name)
{
    const std::string dir = directory_part(name);
    const std::string opened = dir.empty() ? "." : dir;
    const int fd = open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return std::shared_ptr<const Folder>(new Folder(fd, dir));
}

const std::vector<std::string>& Folder::own_entries() const
{
    if (m_listed || m_fd < 0)
        return m_own_entries;
    m_listed = true;
    const int dup_fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
    if (!dir) {
        if (dup_fd >= 0)
            close(dup_fd);
        return m_own_entries;
    }
    // The copy of the descriptor shares its place in the folder with the
    // folder's own: the listing starts from the top.
    rewinddir(dir);
    while (const dirent* e = readdir(dir))
        if (std::string_view(e->d_name).starts_with(own_prefix))
            m_own_entries.emplace_back(e->d_name);
    closedir(dir);
    std::sort(m_own_entries.begin(), m_own_entries.end());
    return m_own_entries;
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

std::string newer_record_words(std::string_view name, unsigned long version)
{
    return "darbinis failas " + std::string(name) + " yra naujesnes programos (formatas " + std::to_string(version)
        + "): failas paliktas";
}

bool may_follow_output_link(int dir_fd, const struct stat& link)
{
    struct stat folder;
    if (fstat(dir_fd, &folder) != 0)
        return false;
    const bool shared_sticky = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared_sticky || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

void remove_unfinished_outputs()
{
    for (int i = 0; i < unfinished_slots; ++i) {
        struct stat st;
        const Unfinished& u = g_unfinished[i];
        if (g_slot_used[i] && fstatat(u.dir_fd, u.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == u.device
            && st.st_ino == u.inode)
            unlinkat(u.dir_fd, u.name, 0);
    }
}

int OutputUnit::create(const std::shared_ptr<const Folder>& folder, const std::string& name, mode_t mode)
{
    m_refusal.clear();
    if (!folder || !folder->is_open()) {
        errno = ENOENT;
        return -1;
    }
    const std::string temporary = temporary_prefix(name) + std::string(temporary_letters_now)
        + std::string(temporary_suffix);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = openat(folder->fd(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd >= 0) {
            struct stat st;
            const int slot = fstat(fd, &st) == 0 ? note_unfinished(folder->fd(), temporary, st) : -1;
            if (slot < 0) {
                unlinkat(folder->fd(), temporary.c_str(), 0);
                close(fd);
                errno = EMFILE;
                return -1;
            }
            m_parts.push_back(Part{folder, temporary, name, mode, slot});
            m_fds.push_back(fd);
            // Another run that took the name for a leftover between the
            // creation and the lock has removed it: the name is tried again.
            lock_file(fd, F_WRLCK);
            fchmod(fd, 0600);
            if (name_is_file(folder->fd(), temporary, fd))
                return fd;
            forget_unfinished(slot);
            m_parts.pop_back();
            m_fds.pop_back();
            close(fd);
            continue;
        }
        if (errno != EEXIST)
            return -1;
        // A file of the name: another run's live one, or a leftover of a
        // killed run, removed once it is certain that no run holds it.
        const OwnFileLook look = open_own_file(folder->fd(), temporary);
        if (look.found == OwnFile::foreign) {
            m_refusal = foreign_file_words(temporary, look.why);
            errno = EEXIST;
            return -1;
        }
        if (look.found == OwnFile::absent)
            continue;
        const bool held = lock_if_no_run_holds(look.fd) == LockResult::held_by_another;
        if (!held && name_is_file(folder->fd(), temporary, look.fd))
            unlinkat(folder->fd(), temporary.c_str(), 0);
        close(look.fd);
        if (held) {
            errno = EBUSY;
            return -1;
        }
    }
    errno = EBUSY;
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
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            return -1;
        unlink(name.c_str());
    }
    m_parts.push_back(Part{});
    m_fds.push_back(fd);
    return fd;
}

// A pending record in each folder of the unit, naming the folder's files by
// their plain names; each written, synced and its folder synced before the
// first rename. False when one cannot be made: none is left.
// The pending record of the unit's named parts in the folder `dir`, and the
// first of them, whose output names the record.
std::string OutputUnit::pending_record_text(int dir, const Part*& first) const
{
    std::string record = std::string(pending_magic) + std::to_string(pending_version) + "\n";
    first = nullptr;
    for (const Part& p : m_parts) {
        if (p.temporary.empty() || p.folder->fd() != dir)
            continue;
        first = first ? first : &p;
        append_field(record, p.temporary);
        append_field(record, p.target);
        const char mode[2] = {static_cast<char>(p.mode & 0xFF), static_cast<char>((p.mode >> 8) & 0xFF)};
        append_field(record, std::string_view(mode, 2));
    }
    const std::uint64_t sum = checksum(record);
    for (int i = 0; i < 8; ++i)
        record += static_cast<char>((sum >> (8 * i)) & 0xFF);
    return record;
}

bool OutputUnit::write_pending_records(std::vector<Record>& records, bool synced) const
{
    std::vector<int> folders;
    for (const Part& p : m_parts)
        if (!p.temporary.empty() && std::find(folders.begin(), folders.end(), p.folder->fd()) == folders.end())
            folders.push_back(p.folder->fd());
    bool ok = true;
    for (int dir : folders) {
        const Part* first = nullptr;
        const std::string record = pending_record_text(dir, first);
        Record r{dir, pending_record_name(first->target), create_locked(dir, pending_record_name(first->target))};
        if (r.fd < 0) {
            ok = false;
            break;
        }
        records.push_back(r);
        ok = write_whole(r.fd, record) && (!synced || fsync(r.fd) == 0);
        if (!ok)
            break;
    }
    for (int dir : folders)
        ok = ok && (!synced || sync_folder(dir));
    if (ok)
        return true;
    for (const Record& r : records) {
        unlinkat(r.dir_fd, r.name.c_str(), 0);
        close(r.fd);
    }
    records.clear();
    return false;
}

std::size_t OutputUnit::rename_all()
{
    std::size_t renamed = 0;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        Part& p = m_parts[i];
        if (p.temporary.empty())
            continue;
        if (renameat(p.folder->fd(), p.temporary.c_str(), p.folder->fd(), p.target.c_str()) != 0)
            break;
        // The output's own mode only once it has its name: until then a
        // file of mode 0600 is what a later run takes for this run's
        // leftover. A kill between the two leaves an output only its owner
        // may read; the folder syncs that follow make the mode durable.
        fchmod(m_fds[i], p.mode);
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

bool sync_file_systems(const std::vector<int>& fds)
{
    std::vector<dev_t> synced;
    for (int fd : fds) {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return false;
        if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end())
            continue;
        if (syncfs(fd) != 0)
            return false;
        synced.push_back(st.st_dev);
    }
    return true;
}

bool OutputUnit::may_wait(std::uint64_t largest) const
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        struct stat st;
        if (m_parts[i].temporary.empty() || fstat(m_fds[i], &st) != 0)
            return false;
        total += static_cast<std::uint64_t>(st.st_size);
    }
    return !m_parts.empty() && total <= largest;
}

bool OutputUnit::commit_together(std::vector<std::unique_ptr<OutputUnit>>& units, std::size_t* left_mixed)
{
    // One unit of all their outputs: a pending record names them while the
    // renames go on, so that a kill or a power cut among the renames leaves
    // the next run to finish them all.
    OutputUnit all;
    std::vector<std::size_t> unit_of_part;
    if (left_mixed)
        *left_mixed = SIZE_MAX;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        unit_of_part.insert(unit_of_part.end(), unit->m_parts.size(), u);
        all.m_parts.insert(all.m_parts.end(), unit->m_parts.begin(), unit->m_parts.end());
        all.m_fds.insert(all.m_fds.end(), unit->m_fds.begin(), unit->m_fds.end());
        unit->m_parts.clear();
        unit->m_fds.clear();
    }
    units.clear();
    std::vector<Record> records;
    std::vector<int> fds = all.m_fds;
    // The temporary files and the records go to the disk with one sync.
    bool ok = all.write_pending_records(records, false);
    for (const Record& r : records)
        fds.push_back(r.fd);
    ok = ok && sync_file_systems(fds);
    if (!ok) {
        for (const Record& r : records) {
            unlinkat(r.dir_fd, r.name.c_str(), 0);
            close(r.fd);
        }
        all.discard();
        return false;
    }
    for (Part& p : all.m_parts) {
        forget_unfinished(p.slot);
        p.slot = -1;
    }
    std::size_t renamed = all.rename_all();
    if (renamed > 0 && renamed < all.m_parts.size())
        renamed += all.rename_all();
    // The renames go in order: the unit of the first part left unrenamed is
    // mixed when a part of it before that one was renamed.
    if (left_mixed && renamed < all.m_parts.size() && renamed > 0 && unit_of_part[renamed] == unit_of_part[renamed - 1])
        *left_mixed = unit_of_part[renamed];
    ok = renamed == all.m_parts.size() && sync_file_systems(fds);
    // The records go once the renames are on the disk; a unit left mixed
    // keeps them, and the temporary files not yet renamed, for the next run.
    for (const Record& r : records) {
        ok = ok && unlinkat(r.dir_fd, r.name.c_str(), 0) == 0;
        close(r.fd);
    }
    if (ok)
        ok = sync_file_systems(all.m_fds);
    else
        for (Part& p : all.m_parts)
            p.temporary.clear();
    all.discard();
    return ok;
}

OutputUnit::Committed OutputUnit::commit()
{
    std::size_t named = 0;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (m_parts[i].temporary.empty())
            continue;
        ++named;
        if (fsync(m_fds[i]) != 0) {
            discard();
            return Committed::failed;
        }
    }
    if (named < 2) {
        const bool ok = rename_all() == named;
        sync_folders();
        discard();
        return ok ? Committed::whole : Committed::failed;
    }
    std::vector<Record> records;
    if (!write_pending_records(records)) {
        discard();
        return Committed::failed;
    }
    // Every temporary file is whole now: from here on a later run finishes
    // the renames, so an early end no longer removes them.
    for (Part& p : m_parts) {
        forget_unfinished(p.slot);
        p.slot = -1;
    }
    std::size_t renamed = rename_all();
    // A rename that fails after the first (a passing disk error) is tried
    // once more at once, so that the outputs are seldom left mixed.
    if (renamed > 0 && renamed < named)
        renamed += rename_all();
    Committed result = Committed::whole;
    if (renamed == 0)
        result = Committed::failed;
    else if (renamed < named)
        result = Committed::unfinished;
    // Before the first rename the old outputs are all there: the unit is
    // given up. After all of them, the records go once the renames are
    // durable. A unit left mixed keeps its records and the temporary files
    // not yet renamed, for the next run to finish.
    sync_folders();
    for (const Record& r : records) {
        // A record that stays would only be removed by a later run, but the
        // disk that kept it has failed: the run says so.
        if (result != Committed::unfinished && unlinkat(r.dir_fd, r.name.c_str(), 0) != 0)
            result = Committed::failed;
        close(r.fd);
    }
    if (result == Committed::unfinished)
        for (Part& p : m_parts)
            p.temporary.clear();
    else
        sync_folders();
    discard();
    return result;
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

LeftoversFound clear_leftovers(const Folder& folder, const std::string& name)
{
    if (!folder.is_open())
        return {};
    LeftoversFound found = clear_pending_record(folder, pending_record_name(name));
    if (found.what != Leftovers::none && found.what != Leftovers::finished)
        return found;
    LeftoversFound temporaries = remove_abandoned_temporaries(folder, temporary_prefix(name));
    if (temporaries.what == Leftovers::removed && found.what == Leftovers::finished)
        return found;
    return temporaries.what == Leftovers::none ? found : temporaries;
}
