#include "progress_record.h"

#include "block_io.h"
#include "file_ranges.h"
#include "own_files.h"
#include "piece_log.h"
#include "whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace {

// The record: a header page written once, then two slots for each lane,
// used in turn, so that a slot cut short by a power cut leaves the one
// before it whole. A slot is a page of fields and, from its next page on,
// the stretch.
//
// A stretch spans several write-backs of the routine: its bytes are saved
// once, the record synced once, the write-backs inside it made without a
// sync, and the file synced once before the next stretch is saved. Two
// syncs per stretch is what the change costs beyond the floor, so the
// stretch is as long as a record beside the file may reasonably be.
constexpr std::size_t page = transfer_page;
constexpr std::size_t max_files = 4;
constexpr std::uint64_t stretch_length = std::uint64_t{8} << 20;
// One write-back of the routine at most beyond a stretch's length.
constexpr std::uint64_t max_stretch = stretch_length + transfer_buffer_size;
constexpr std::uint64_t slot_size = page + max_stretch;
// The stretch goes between the file and the record in pieces of this size.
constexpr std::size_t piece = std::size_t{1} << 20;
// The header begins with "LT-PROGRESS " and the format's version. Version
// 1 had no name of the code table; version 2 adds it; version 3 follows the
// header with a log of pieces instead of the lanes' slots; version 4 adds
// parts after the first, each a header and its log, and names a log page's
// part in it (a record of version 3 is of one part). A run reads all four,
// and writes 4, or 2 for a change whose writes cannot wait.
constexpr std::string_view magic_words = "LT-PROGRESS ";
constexpr unsigned long record_version = 4;
constexpr unsigned long one_part_version = 3;
constexpr unsigned long stretches_version = 2;
constexpr std::uint32_t no_stretch = UINT32_MAX;

ProgressRecord* g_active = nullptr;
bool g_left_out = false;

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

// The header page of formats 1 and 2 (written as 2): magic and version,
// file count, each file's identity, the code table, (from version 2) the
// table's name, a checksum of all of it.
constexpr std::size_t header_ids = 24;
constexpr std::size_t header_table = header_ids + max_files * 24;
constexpr std::size_t header_name = header_table + 256;
constexpr std::size_t longest_table_name = 255;

std::size_t header_sum_at(unsigned long version)
{
    return version == 1 ? header_name : header_name + 1 + longest_table_name;
}

// The version the header begins with: 0 when it begins otherwise.
unsigned long header_version(const unsigned char* header)
{
    if (std::memcmp(header, magic_words.data(), magic_words.size()) != 0)
        return 0;
    unsigned long version = 0;
    std::size_t i = magic_words.size();
    for (; i < 16 && header[i] >= '0' && header[i] <= '9'; ++i)
        version = version * 10 + (header[i] - '0');
    return i < 16 && header[i] == '\n' ? version : 0;
}

bool make_header(const std::vector<int>& fds, const CodeTable& table, const std::string& table_name,
                 unsigned char* header)
{
    std::memset(header, 0, page);
    const std::string magic = std::string(magic_words) + std::to_string(stretches_version) + "\n";
    std::memcpy(header, magic.data(), magic.size());
    write_le64(header + 16, fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i) {
        Identity id{};
        if (!identity_of(fds[i], id))
            return false;
        write_le64(header + header_ids + 24 * i, id.device);
        write_le64(header + header_ids + 24 * i + 8, id.inode);
        write_le64(header + header_ids + 24 * i + 16, id.size);
    }
    std::memcpy(header + header_table, table.data(), table.size());
    const std::size_t name_size = std::min(table_name.size(), longest_table_name);
    header[header_name] = static_cast<unsigned char>(name_size);
    std::memcpy(header + header_name + 1, table_name.data(), name_size);
    const std::size_t sum_at = header_sum_at(stretches_version);
    write_le64(header + sum_at, record_checksum(header, sum_at));
    return true;
}

// The header of a part of formats 3 and 4: pages [0, header pages) of the
// part, of magic and version, the count of its pages, the code table and
// its name, and its units (a file with its companions, changed together),
// each with its file's plain name and the identity of each of its files; a
// checksum of all of it at the end of its last page. A batch of small
// files in one folder is one part of all their units.
// Room for a batch's 256 units of the longest names and four files each.
constexpr std::size_t header3_pages = 32;
constexpr std::size_t header3_table = 32;
constexpr std::size_t header3_name = header3_table + 256;
constexpr std::size_t header3_units = header3_name + 1 + longest_table_name;

struct UnitEntry {
    std::string name;
    std::vector<Identity> files;
};

struct Header3 {
    std::uint64_t pages = 0;
    CodeTable table{};
    std::string table_name;
    std::vector<UnitEntry> units;
};

std::vector<unsigned char> make_header3(const Header3& h)
{
    std::vector<unsigned char> bytes(header3_units);
    const std::string magic = std::string(magic_words) + std::to_string(record_version) + "\n";
    std::memcpy(bytes.data(), magic.data(), magic.size());
    write_le64(bytes.data() + 24, h.units.size());
    std::memcpy(bytes.data() + header3_table, h.table.data(), h.table.size());
    const std::size_t name_size = std::min(h.table_name.size(), longest_table_name);
    bytes[header3_name] = static_cast<unsigned char>(name_size);
    std::memcpy(bytes.data() + header3_name + 1, h.table_name.data(), name_size);
    for (const UnitEntry& u : h.units) {
        bytes.push_back(static_cast<unsigned char>(u.files.size()));
        bytes.push_back(static_cast<unsigned char>(std::min<std::size_t>(u.name.size(), 255)));
        bytes.insert(bytes.end(), u.name.data(), u.name.data() + std::min<std::size_t>(u.name.size(), 255));
        for (const Identity& id : u.files) {
            unsigned char f[24];
            write_le64(f, id.device);
            write_le64(f + 8, id.inode);
            write_le64(f + 16, id.size);
            bytes.insert(bytes.end(), f, f + 24);
        }
    }
    const std::size_t pages = (bytes.size() + 8 + page - 1) / page;
    bytes.resize(pages * page, 0);
    write_le64(bytes.data() + 16, pages);
    write_le64(bytes.data() + bytes.size() - 8, record_checksum(bytes.data(), bytes.size() - 8));
    return bytes;
}

// Reads a part's header of formats 3 and 4 from page `at` of `fd`: nullopt
// for one cut short, or one that says what no header can.
std::optional<Header3> read_header3(int fd, std::uint64_t at = 0)
{
    unsigned char first[page];
    if (read_block(fd, first, page, at * page) != static_cast<ssize_t>(page))
        return std::nullopt;
    Header3 h;
    h.pages = read_le64(first + 16);
    if (h.pages == 0 || h.pages > header3_pages)
        return std::nullopt;
    std::vector<unsigned char> bytes(h.pages * page);
    if (read_block(fd, bytes.data(), bytes.size(), at * page) != static_cast<ssize_t>(bytes.size())
        || read_le64(bytes.data() + bytes.size() - 8) != record_checksum(bytes.data(), bytes.size() - 8))
        return std::nullopt;
    std::memcpy(h.table.data(), bytes.data() + header3_table, h.table.size());
    h.table_name.assign(reinterpret_cast<const char*>(bytes.data() + header3_name + 1), bytes[header3_name]);
    const std::uint64_t units = read_le64(bytes.data() + 24);
    std::size_t from = header3_units;
    const std::size_t end = bytes.size() - 8;
    for (std::uint64_t i = 0; i < units; ++i) {
        if (from + 2 > end)
            return std::nullopt;
        UnitEntry u;
        const std::size_t files = bytes[from], name_size = bytes[from + 1];
        from += 2;
        if (files == 0 || files > max_files || from + name_size + 24 * files > end)
            return std::nullopt;
        u.name.assign(reinterpret_cast<const char*>(bytes.data() + from), name_size);
        from += name_size;
        for (std::size_t f = 0; f < files; ++f, from += 24)
            u.files.push_back({read_le64(bytes.data() + from), read_le64(bytes.data() + from + 8),
                               read_le64(bytes.data() + from + 16)});
        h.units.push_back(std::move(u));
    }
    return h;
}

// A record of format 4 is made of parts, each a header and the log pages
// of its units; a run adds a part for each batch or large file it changes
// in the folder, so that the one record of a run's files in a folder goes
// with one removal. The first part begins the record; each later one
// begins where the record ended when it was added. A log page names its
// part (piece_log.cpp): a page of a part whose header a power cut lost
// belongs to none.
struct RecordPart {
    std::uint64_t first_page = 0;
    Header3 header;
    std::vector<std::uint64_t> log_pages;
};

constexpr std::string_view log_page_magic = "LTPL";
constexpr std::size_t walk_window = std::size_t{256} << 10;

// The parts of the record open on `fd`, read page by page: nullopt when
// its first header is cut short (its change never began) or a read fails.
std::optional<std::vector<RecordPart>> walk_parts(int fd, std::uint64_t size)
{
    std::optional<Header3> first = read_header3(fd);
    if (!first)
        return std::nullopt;
    std::vector<RecordPart> parts;
    std::map<std::uint64_t, std::size_t> part_at;
    const std::uint64_t end = (size + page - 1) / page;
    std::uint64_t next = first->pages;
    parts.push_back({0, std::move(*first), {}});
    part_at[0] = 0;
    std::vector<unsigned char> window(walk_window);
    for (std::uint64_t from = next; from < end;) {
        const ssize_t got = read_block(fd, window.data(), window.size(), from * page);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        std::memset(window.data() + got, 0, window.size() - static_cast<std::size_t>(got));
        const std::uint64_t pages = (static_cast<std::uint64_t>(got) + page - 1) / page;
        for (std::uint64_t i = 0; i < pages; ++i) {
            const std::uint64_t at = from + i;
            if (at < next)
                continue;
            const unsigned char* p = window.data() + i * page;
            // A record of format 3 that joined this one keeps its header.
            if (const unsigned long v = header_version(p); v == one_part_version || v == record_version) {
                if (std::optional<Header3> h = read_header3(fd, at)) {
                    next = at + h->pages;
                    part_at[at] = parts.size();
                    parts.push_back({at, std::move(*h), {}});
                }
            } else if (std::memcmp(p + 12, log_page_magic.data(), log_page_magic.size()) == 0
                       && read_le64(p + page - 8) == record_checksum(p, page - 8)) {
                if (const auto part = part_at.find(read_le64(p) >> 32); part != part_at.end())
                    parts[part->second].log_pages.push_back(at);
            }
        }
        from += pages;
    }
    return parts;
}

// The parts of records read in this run, by the record's identity, size
// and change time: a run that finishes many units of one record reads it
// once.
struct WalkedRecord {
    std::uint64_t size = 0;
    std::int64_t changed_s = 0, changed_ns = 0;
    std::vector<RecordPart> parts;
};
std::map<std::pair<std::uint64_t, std::uint64_t>, WalkedRecord> g_walked;

const std::vector<RecordPart>* parts_of_record(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    WalkedRecord& walked = g_walked[{st.st_dev, st.st_ino}];
    if (!walked.parts.empty() && walked.size == size && walked.changed_s == st.st_ctim.tv_sec
        && walked.changed_ns == st.st_ctim.tv_nsec)
        return &walked.parts;
    std::optional<std::vector<RecordPart>> parts = walk_parts(fd, size);
    if (!parts) {
        g_walked.erase({st.st_dev, st.st_ino});
        return nullptr;
    }
    walked = {size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, std::move(*parts)};
    return &walked.parts;
}

// The unit of the files open on `fds` and named `name` (the record's own
// name, when it is its file's), for the files it holds.
UnitEntry unit_of(const std::vector<int>& fds, const std::string& name)
{
    UnitEntry u{name, {}};
    for (int fd : fds) {
        Identity id{};
        identity_of(fd, id);
        u.files.push_back(id);
    }
    return u;
}

// The plain name of the file whose progress record is named `record`.
std::string file_of_record(const std::string& record)
{
    const std::string_view prefix = ".lt~", suffix = ".progress";
    return record.starts_with(prefix) && record.ends_with(suffix) && record.size() > prefix.size() + suffix.size()
        ? record.substr(prefix.size(), record.size() - prefix.size() - suffix.size())
        : record;
}

// Records of several units whose units this run has finished, by the
// record's identity: the record goes once all are.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::set<std::size_t>> g_units_finished;

// The most room a record may take for a change of `total` bytes: its
// header and a log of 8 bytes for each 512, with the runs' and pages' own.
std::uint64_t log_room(std::uint64_t total)
{
    return header3_pages * page + total / 50;
}

// The run's own record in a folder: every part the run adds there goes
// into it, and it stays until the run ends, so that a kill or a power cut
// anywhere in a long run leaves every file of it that was changed with its
// record, and the same command run again recodes none of them twice. One
// removal at the run's end then ends all its changes in that folder.
struct RunRecord {
    int folder = -1; // a dup of the folder's descriptor
    std::uint64_t folder_device = 0, folder_inode = 0;
    std::string name;
    int fd = -1;
    std::uint64_t device = 0, inode = 0;
    // The files of its units (device, inode).
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;
    bool busy = false; // a change logs into it now
    bool kept = false; // a change in it failed: left for a later run
};
std::vector<RunRecord> g_run_records;
// Folders whose records were removed, the removals not yet synced.
std::vector<int> g_removals_unsynced;

std::pair<std::uint64_t, std::uint64_t> identity_key(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The run's record in the folder open on `folder_fd` that may take a new
// part: null when there is none.
RunRecord* run_record_in(int folder_fd)
{
    struct stat st;
    if (fstat(folder_fd, &st) != 0)
        return nullptr;
    for (RunRecord& r : g_run_records)
        if (!r.kept && std::pair{r.folder_device, r.folder_inode} == identity_key(st))
            return &r;
    return nullptr;
}

// The run's record open on `fd` (kept or not): null when it is none.
RunRecord* run_record_of(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    for (RunRecord& r : g_run_records)
        if (std::pair{r.device, r.inode} == identity_key(st))
            return &r;
    return nullptr;
}

// Makes the record `name` of `folder_fd`, open on `fd`, the run's record
// in that folder: null when its descriptors cannot be kept.
RunRecord* add_run_record(int folder_fd, const std::string& name, int fd)
{
    struct stat folder_st, st;
    if (fstat(folder_fd, &folder_st) != 0 || fstat(fd, &st) != 0)
        return nullptr;
    RunRecord r;
    r.folder = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    r.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (r.folder < 0 || r.fd < 0) {
        if (r.folder >= 0)
            close(r.folder);
        if (r.fd >= 0)
            close(r.fd);
        return nullptr;
    }
    std::tie(r.folder_device, r.folder_inode) = identity_key(folder_st);
    std::tie(r.device, r.inode) = identity_key(st);
    r.name = name;
    g_run_records.push_back(std::move(r));
    return &g_run_records.back();
}

void add_files(RunRecord& r, const std::vector<int>& fds)
{
    for (int fd : fds)
        if (struct stat st; fstat(fd, &st) == 0)
            r.files.insert(identity_key(st));
}

// The size of the file open on `fd`: 0 when it cannot be told.
std::uint64_t size_of(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The page where the next part of the record open on `fd` begins.
std::uint64_t end_page_of(int fd)
{
    return (size_of(fd) + page - 1) / page;
}

// Removes the run's records, after a sync that made its bytes durable:
// false when a removal failed (that record stays for the next run, which
// finds every piece it names new). A record that a failed change left is
// kept.
bool remove_run_records()
{
    bool ok = true;
    for (RunRecord& r : g_run_records) {
        if (!r.kept) {
            ok = unlinkat(r.folder, r.name.c_str(), 0) == 0 && ok;
            g_removals_unsynced.push_back(r.folder);
        } else
            close(r.folder);
        close(r.fd);
    }
    g_run_records.clear();
    return ok;
}

std::vector<int> folders_waiting()
{
    std::vector<int> fds = g_removals_unsynced;
    for (const RunRecord& r : g_run_records)
        fds.push_back(r.folder);
    return fds;
}

void close_removed_folders()
{
    for (int fd : g_removals_unsynced)
        close(fd);
    g_removals_unsynced.clear();
}

bool all_zero(const unsigned char* p, std::size_t n)
{
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// A slot's fields: sequence, stretch file (and, above its low 32 bits, the
// split of the first file), stretch offset and size, each file's progress
// in the lane, a checksum of the fields and the stretch.
constexpr std::size_t slot_done = 32;
constexpr std::size_t slot_sum = slot_done + max_files * 8;

bool sync_data(int fd)
{
    return fdatasync(fd) == 0 || errno == EINVAL;
}

bool no_room(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

std::uint64_t first_slot_of(std::size_t lane)
{
    return page + 2 * lane * slot_size;
}

// Adds the parts `parts` of the record open on `from_fd` at the end of the
// one open on `to_fd`: the log pages first, renumbered to their new places
// and synced, then the headers, synced, so that no header there names files
// before every page of its log is on the disk. False when a write or sync
// failed: what was added is cut off again.
bool add_parts(int from_fd, int to_fd, const std::vector<RecordPart>& parts)
{
    const std::uint64_t base = end_page_of(to_fd);
    unsigned char p[page];
    bool ok = true;
    for (const RecordPart& part : parts)
        for (const std::uint64_t at : part.log_pages) {
            ok = ok && read_block(from_fd, p, page, at * page) == static_cast<ssize_t>(page);
            write_le64(p, ((part.first_page + base) << 32) | (read_le64(p) & UINT32_MAX));
            write_le64(p + page - 8, record_checksum(p, page - 8));
            ok = ok && write_block(to_fd, p, page, (base + at) * page);
        }
    ok = ok && sync_data(to_fd);
    std::vector<unsigned char> header;
    for (const RecordPart& part : parts) {
        header.resize(part.header.pages * page);
        ok = ok && read_block(from_fd, header.data(), header.size(), part.first_page * page)
                == static_cast<ssize_t>(header.size())
            && write_block(to_fd, header.data(), header.size(), (base + part.first_page) * page);
    }
    ok = ok && sync_data(to_fd);
    if (!ok && ftruncate(to_fd, static_cast<off_t>(base * page)) == 0)
        sync_data(to_fd);
    return ok;
}

} // namespace

ProgressRecord::ProgressRecord() = default;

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

void ProgressRecord::reset(const std::shared_ptr<const Folder>& folder, const std::string& name,
                           const std::vector<int>& fds)
{
    m_folder = folder;
    m_name = name;
    m_own_name = name;
    m_part_page = 0;
    m_in_run_record = false;
    m_file_name = file_of_record(name);
    m_unit = 0;
    m_units = 1;
    m_fds = fds;
    m_split = 0;
    m_version = 0;
    m_log.reset();
    m_table_name.clear();
    for (Lane& lane : m_lanes)
        lane = Lane{0, -1, 0, 0, 0, false, std::vector<std::uint64_t>(fds.size(), nothing_done), {}};
}

ProgressRecord::Found ProgressRecord::find(const std::shared_ptr<const Folder>& folder, const std::string& name,
                                           const std::vector<int>& fds, Look look)
{
    return find_record(folder, name, fds, look, false, file_of_record(name));
}

// find; `by_inode`: a record of formats 3 and 4 counts only when it names these
// very files (device and inode), as one of another name must.
ProgressRecord::Found ProgressRecord::find_record(const std::shared_ptr<const Folder>& folder,
                                                  const std::string& name, const std::vector<int>& fds, Look look,
                                                  bool by_inode, const std::string& file_name)
{
    reset(folder, name, fds);
    m_file_name = file_name;
    m_refusal.clear();
    const OwnFileLook own = open_own_file(folder->fd(), name);
    if (own.found == OwnFile::absent)
        return Found::none;
    if (own.found == OwnFile::foreign) {
        m_refusal = foreign_file_words(name, own.why);
        return Found::foreign;
    }
    m_record_fd = own.fd;
    unsigned char header[page] = {};
    const ssize_t got = read_block(m_record_fd, header, page, 0);
    if (got < 0)
        return Found::failed;
    const unsigned long version = header_version(header);
    const Found found = version > record_version ? Found::newer
        : version == 0 && !all_zero(header, std::min<std::size_t>(page, static_cast<std::size_t>(got)))
        ? Found::foreign
        : version >= one_part_version ? read_pieces(by_inode)
                                    : read_header(header, static_cast<std::size_t>(got), version);
    if (found == Found::newer)
        m_refusal = newer_record_words(name, version);
    else if (found == Found::changed)
        m_refusal = "failas pakeistas po nutraukto perkodavimo, jo darbinis failas " + name + " paliktas";
    else if (found == Found::foreign && m_refusal.empty())
        m_refusal = foreign_file_words(name, "neatpazintas formatas");
    if (found == Found::none && look == Look::and_clear)
        unlinkat(folder->fd(), name.c_str(), 0);
    if (found != Found::unfinished) {
        close(m_record_fd);
        m_record_fd = -1;
    }
    return found;
}

ProgressRecord::Found ProgressRecord::find_of_file(const std::shared_ptr<const Folder>& folder,
                                                   const std::string& name, const std::vector<int>& fds, Look look)
{
    const Found found = find(folder, name, fds, look);
    if (found != Found::none)
        return found;
    // The file may have had another name in this folder when its change
    // began (a hard link, a name it had before mv): the record is looked
    // for by the file it names. Another user's file of such a name is none
    // of this run's business, and a record of other files is left as it is.
    for (const std::string& other : folder->own_entries()) {
        if (other == name || !other.ends_with(".progress"))
            continue;
        if (const Found of_other = find_record(folder, other, fds, Look::only, true, file_of_record(name));
            of_other == Found::unfinished || of_other == Found::changed)
            return of_other;
        reset(folder, name, fds);
    }
    m_refusal.clear();
    return Found::none;
}

bool ProgressRecord::names_file(const std::shared_ptr<const Folder>& folder, const std::string& name, int fd)
{
    m_unit_only = true;
    const Found found = find_of_file(folder, name, {fd}, Look::only);
    m_unit_only = false;
    leave();
    return found != Found::none && found != Found::failed;
}

// Reads a header of a version this program writes or wrote, and the lanes'
// slots: none for a header cut short (its change had not begun: the header
// is on the disk before the first change) or one of other files (the file
// replaced since); foreign for a record whose slots reach past its files.
ProgressRecord::Found ProgressRecord::read_header(const unsigned char* header, std::size_t size,
                                                  unsigned long version)
{
    unsigned char expected[page];
    const std::size_t sum_at = header_sum_at(version);
    if (version == 0 || size != page || read_le64(header + sum_at) != record_checksum(header, sum_at)
        || !make_header(m_fds, CodeTable{}, {}, expected))
        return Found::none;
    m_version = version;
    std::memcpy(m_table.data(), header + header_table, m_table.size());
    if (version >= 2)
        m_table_name.assign(reinterpret_cast<const char*>(header + header_name + 1),
                            std::min<std::size_t>(header[header_name], longest_table_name));
    if (std::memcmp(header + 16, expected + 16, header_table - 16) != 0)
        return same_files(header, expected) ? Found::changed : Found::none;
    for (std::size_t i = 0; i < max_lanes; ++i) {
        if (read_newest_slot(m_lanes[i], first_slot_of(i)) && m_split == 0)
            m_split = 1; // a record begun before files were split
        if (!lane_within_files(m_lanes[i])) {
            m_refusal = foreign_file_words(m_name, "nurodo vieta uz failo ribu");
            return Found::foreign;
        }
    }
    return Found::unfinished;
}

// A record of formats 3 and 4 belongs to the files it is found beside when it
// has a unit of their name (or is of one unit, under their name) or, looked
// for under another name, of their device and inode; and then when every
// piece its log names of them is old or new: a file copied to another disk,
// or a backup put back over it, is taken by its content. Files of another
// count or size, or with a piece that is neither, are left alone with the
// record.
ProgressRecord::Found ProgressRecord::read_pieces(bool by_inode)
{
    // The run's own record is read only for the files it holds: a run
    // looks for a record of each of its files, and its own grows with them.
    if (const RunRecord* own = run_record_of(m_record_fd)) {
        struct stat st;
        if (fstat(m_fds[0], &st) != 0 || !own->files.contains(identity_key(st)))
            return Found::none;
    }
    const std::vector<RecordPart>* parts = parts_of_record(m_record_fd);
    if (!parts)
        return Found::none;
    const UnitEntry here = unit_of(m_fds, m_file_name);
    std::size_t units = 0;
    for (const RecordPart& part : *parts)
        units += part.header.units.size();
    // The unit's part, its place in the part and among all the record's
    // units, and the number of its first file in its part.
    const RecordPart* found = nullptr;
    std::size_t in_part = 0, unit = 0, base = 0;
    for (const RecordPart& part : *parts) {
        base = 0;
        for (in_part = 0; in_part < part.header.units.size(); ++in_part, ++unit) {
            const UnitEntry& u = part.header.units[in_part];
            const bool same_inode = u.files[0].device == here.files[0].device && u.files[0].inode == here.files[0].inode;
            if (u.name == m_file_name || (by_inode && same_inode) || (!by_inode && units == 1))
                break;
            base += u.files.size();
        }
        if (in_part < part.header.units.size()) {
            found = &part;
            break;
        }
    }
    if (!found)
        return Found::none;
    if (m_unit_only)
        return Found::unfinished;
    const UnitEntry& u = found->header.units[in_part];
    m_version = record_version;
    m_table = found->header.table;
    m_table_name = found->header.table_name;
    m_unit = unit;
    m_units = units;
    if (u.files.size() != here.files.size())
        return Found::changed;
    for (std::size_t i = 0; i < u.files.size(); ++i)
        if (u.files[i].size != here.files[i].size)
            return Found::changed;
    m_log = std::make_unique<PieceLog>();
    switch (m_log->load(m_record_fd, found->first_page, found->log_pages, end_page_of(m_record_fd), m_fds,
                        m_folder->fd(), base)) {
    case PieceLog::Loaded::whole:
        return Found::unfinished;
    case PieceLog::Loaded::changed:
        return Found::changed;
    case PieceLog::Loaded::failed:
        break;
    }
    return Found::failed;
}

// True when a header names the same files as `expected` (device and inode),
// whatever their sizes.
bool ProgressRecord::same_files(const unsigned char* header, const unsigned char* expected)
{
    if (read_le64(header + 16) != read_le64(expected + 16))
        return false;
    for (std::size_t i = 0; i < read_le64(header + 16) && i < max_files; ++i)
        if (std::memcmp(header + header_ids + 24 * i, expected + header_ids + 24 * i, 16) != 0)
            return false;
    return true;
}

// True when what a lane says lies within the unit's files: its stretch and
// how far each file is done.
bool ProgressRecord::lane_within_files(const Lane& lane) const
{
    if (lane.stretch_file >= 0
        && lane.stretch_to > size_of(m_fds[static_cast<std::size_t>(lane.stretch_file)]))
        return false;
    for (std::size_t i = 0; i < m_fds.size(); ++i)
        if (lane.done[i] > size_of(m_fds[i]))
            return false;
    return true;
}

// Takes the newer of the lane's two slots that are whole: true when one is.
bool ProgressRecord::read_newest_slot(Lane& lane, std::uint64_t first_slot)
{
    bool found = false;
    for (std::uint64_t slot = 0; slot < 2; ++slot) {
        unsigned char fields[page];
        const std::uint64_t at = first_slot + slot * slot_size;
        if (read_block(m_record_fd, fields, page, at) != static_cast<ssize_t>(page))
            continue;
        const std::uint64_t sequence = read_le64(fields);
        const auto file = static_cast<std::uint32_t>(read_le64(fields + 8));
        const auto split = static_cast<std::size_t>(read_le64(fields + 8) >> 32);
        const std::uint64_t from = read_le64(fields + 16), size = read_le64(fields + 24);
        if (sequence <= lane.sequence || size > max_stretch || (file != no_stretch && file >= m_fds.size())
            || split > max_lanes || from > UINT64_MAX - size)
            continue;
        std::uint64_t sum = record_checksum(fields, slot_sum);
        if (!stream(lane.piece, m_record_fd, at + page, -1, 0, size, sum) || read_le64(fields + slot_sum) != sum)
            continue;
        found = true;
        lane.sequence = sequence;
        lane.stretch_file = file == no_stretch ? -1 : static_cast<int>(file);
        lane.stretch_from = from;
        lane.stretch_to = from + size;
        lane.stretch_slot = at;
        for (std::size_t i = 0; i < m_fds.size(); ++i)
            lane.done[i] = read_le64(fields + slot_done + 8 * i);
        m_split = std::max(m_split, split);
    }
    return found;
}

bool ProgressRecord::put_back(Lane& lane)
{
    if (lane.stretch_file >= 0) {
        const int fd = m_fds[static_cast<std::size_t>(lane.stretch_file)];
        std::uint64_t sum = 0;
        if (!stream(lane.piece, m_record_fd, lane.stretch_slot + page, fd, lane.stretch_from,
                    lane.stretch_to - lane.stretch_from, sum))
            return false;
    }
    // The next stretch is saved afresh, whatever this one covered.
    lane.stretch_file = -1;
    return true;
}

bool ProgressRecord::changed_files() const
{
    return !m_log || m_log->new_pieces() > 0;
}

bool ProgressRecord::resume()
{
    if (m_log) {
        g_active = this;
        return true;
    }
    for (Lane& lane : m_lanes)
        if (!put_back(lane))
            return false;
    for (int fd : m_fds)
        if (!sync_data(fd))
            return false;
    g_active = this;
    return true;
}

bool ProgressRecord::stream(std::vector<unsigned char>& buffer, int from_fd, std::uint64_t from, int to_fd,
                            std::uint64_t to, std::uint64_t size, std::uint64_t& sum)
{
    buffer.resize(piece);
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - done));
        if (read_block(from_fd, buffer.data(), n, from + done) != static_cast<ssize_t>(n))
            return false;
        sum = record_checksum(buffer.data(), n, sum);
        if (to_fd >= 0 && !write_block(to_fd, buffer.data(), n, to + done))
            return false;
        done += n;
    }
    return true;
}

ProgressRecord::Started ProgressRecord::start(const std::shared_ptr<const Folder>& folder, const std::string& name,
                                              const std::vector<int>& fds, const CodeTable& table,
                                              const std::string& table_name, bool may_wait)
{
    reset(folder, name, fds);
    m_table = table;
    m_table_name = table_name;
    if (g_left_out)
        return Started::yes;
    if (!folder || !folder->is_open() || fds.size() > max_files)
        return Started::not_possible;
    std::uint64_t total = 0;
    for (int fd : fds)
        total += size_of(fd);
    if (may_wait && total <= held_change_limit)
        return start_held(total);
    // In a run, the change is a new part of the run's record in the folder.
    RunRecord* run = may_wait ? run_record_in(folder->fd()) : nullptr;
    if (run && run->busy)
        run = nullptr;
    const Started made = run ? join_run_record(run->fd, run->name, total) : create_record();
    if (made != Started::yes)
        return made;
    if (!run && may_wait)
        run = add_run_record(folder->fd(), m_name, m_record_fd);
    if (run) {
        run->busy = true;
        m_in_run_record = true;
    }
    m_version = record_version;
    const Header3 header{0, table, table_name, {unit_of(fds, m_file_name)}};
    const std::vector<unsigned char> bytes = make_header3(header);
    if (!write_block(m_record_fd, bytes.data(), bytes.size(), m_part_page * page)) {
        give_up_record();
        return Started::failed;
    }
    m_log = std::make_unique<PieceLog>();
    m_log->begin(m_record_fd, m_part_page, m_part_page + bytes.size() / page, fds, folder->fd());
    g_active = this;
    return Started::yes;
}

// Opens the run's record `run` for a new part, at its end, with the room
// the part's log may need for `total` bytes taken: not_possible when the
// disk has none (the change then goes on unprotected).
ProgressRecord::Started ProgressRecord::join_run_record(int run_fd, const std::string& run_name,
                                                        std::uint64_t total)
{
    m_record_fd = fcntl(run_fd, F_DUPFD_CLOEXEC, 0);
    if (m_record_fd < 0)
        return Started::failed;
    m_name = run_name;
    m_part_page = end_page_of(m_record_fd);
    if (fallocate(m_record_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_part_page * page),
                  static_cast<off_t>(log_room(total)))
            != 0
        && errno != EOPNOTSUPP && errno != ENOSYS) {
        close(m_record_fd);
        m_record_fd = -1;
        m_name = m_own_name;
        return no_room(errno) ? Started::not_possible : Started::failed;
    }
    return Started::yes;
}

// A small file's change is held whole, with no record of its own: its log
// goes into the record of the batch it ends with. What a record would meet
// is told now: a folder that takes no new file, or a disk without room for
// the log, and the change then goes on unprotected.
ProgressRecord::Started ProgressRecord::start_held(std::uint64_t total)
{
    struct statvfs fs;
    if (faccessat(m_folder->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0
        || (fstatvfs(m_folder->fd(), &fs) == 0
            && static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < log_room(total)))
        return Started::not_possible;
    m_version = record_version;
    m_log = std::make_unique<PieceLog>();
    m_log->begin(-1, 0, 0, m_fds, m_folder->fd());
    m_log->hold_whole(static_cast<std::size_t>(total));
    g_active = this;
    return Started::yes;
}

// Creates the record file, exactly 0600 whatever the umask (a file system
// without modes keeps its own), with the room it may need taken: a disk too
// full for it is found before the change begins, which then goes on
// unprotected. Its content goes to the disk with the first batch of its
// log, before the first byte of a file is written back.
ProgressRecord::Started ProgressRecord::create_record()
{
    m_record_fd = openat(m_folder->fd(), m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_record_fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS || no_room(errno) ? Started::not_possible
                                                                                    : Started::failed;
    fchmod(m_record_fd, 0600);
    if (!reserve_log()) {
        const bool full = no_room(errno);
        give_up_record();
        return full ? Started::not_possible : Started::failed;
    }
    return Started::yes;
}

void ProgressRecord::give_up_record()
{
    const bool own = m_part_page == 0;
    leave_run_record();
    if (!own)
        return;
    unlinkat(m_folder->fd(), m_name.c_str(), 0);
    close(m_record_fd);
    m_record_fd = -1;
}

// Ends this change's part of the run's record, before anything of it went
// to a file: the part goes, and a record that the change itself began is
// no longer the run's (it stays open, as the change's own). False when the
// part could not be cut off: its header would name the files as changed.
bool ProgressRecord::leave_run_record()
{
    if (!m_in_run_record)
        return true;
    m_in_run_record = false;
    RunRecord* run = run_record_of(m_record_fd);
    if (m_part_page == 0) {
        if (run) {
            close(run->folder);
            close(run->fd);
            g_run_records.erase(g_run_records.begin() + (run - g_run_records.data()));
        }
        return true;
    }
    const bool cut = ftruncate(m_record_fd, static_cast<off_t>(m_part_page * page)) == 0;
    if (run)
        run->busy = false;
    close(m_record_fd);
    m_record_fd = -1;
    m_name = m_own_name;
    return cut;
}

// Turns a record of format 4 that has logged nothing yet into one of
// format 2, whose stretches keep their old bytes: its header synced, and
// its name, before the change begins.
bool ProgressRecord::begin_stretches()
{
    // Its stretches need a record of its own, not a part of the run's.
    if (!leave_run_record() || (m_record_fd < 0 && create_record() != Started::yes))
        return false;
    unsigned char header[page];
    if (!make_header(m_fds, m_table, m_table_name, header) || !reserve_slots()
        || !write_block(m_record_fd, header, page, 0) || !sync_data(m_record_fd) || !sync_folder(m_folder->fd()))
        return false;
    m_log.reset();
    m_version = stretches_version;
    return true;
}

// The room of a log that covers every byte of the files, beyond the
// record's end: false, with errno, when the disk or quota has none.
bool ProgressRecord::reserve_log() const
{
    std::uint64_t total = 0;
    for (int fd : m_fds)
        total += size_of(fd);
    if (fallocate(m_record_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(log_room(total))) != 0)
        return errno == EOPNOTSUPP || errno == ENOSYS;
    return true;
}

// Takes the disk room of every slot the change may write, beyond the
// record's end so that its size stays as written: false, with errno, when
// the disk or quota has no room. A file system that cannot reserve room
// goes on without.
bool ProgressRecord::reserve_slots() const
{
    std::uint64_t largest = 0;
    for (int fd : m_fds)
        largest = std::max(largest, size_of(fd));
    const std::uint64_t stretch = std::min(max_stretch, largest);
    const std::size_t lanes = size_of(m_fds[0]) >= smallest_split_file ? max_lanes : 1;
    for (std::size_t lane = 0; lane < lanes; ++lane)
        for (std::uint64_t slot = 0; slot < 2; ++slot) {
            const auto at = static_cast<off_t>(first_slot_of(lane) + slot * slot_size);
            if (fallocate(m_record_fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(page + stretch)) != 0)
                return errno == EOPNOTSUPP || errno == ENOSYS;
        }
    return true;
}

bool ProgressRecord::save_stretch(Lane& lane, std::size_t lane_index, int file, std::uint64_t from,
                                  std::uint64_t to)
{
    // What was written back in the stretch before is on the disk before the
    // record stops covering it.
    if (lane.unsynced && !sync_data(m_fds[static_cast<std::size_t>(lane.stretch_file)]))
        return false;
    lane.unsynced = false;
    unsigned char fields[page] = {};
    ++lane.sequence;
    const std::uint64_t at = first_slot_of(lane_index) + (lane.sequence % 2) * slot_size;
    write_le64(fields, lane.sequence);
    write_le64(fields + 8, static_cast<std::uint64_t>(file) | (static_cast<std::uint64_t>(m_split) << 32));
    write_le64(fields + 16, from);
    write_le64(fields + 24, to - from);
    for (std::size_t i = 0; i < lane.done.size(); ++i)
        write_le64(fields + slot_done + 8 * i, lane.done[i]);
    std::uint64_t sum = record_checksum(fields, slot_sum);
    if (!stream(lane.piece, m_fds[static_cast<std::size_t>(file)], from, m_record_fd, at + page, to - from, sum))
        return false;
    write_le64(fields + slot_sum, sum);
    if (!write_block(m_record_fd, fields, page, at) || !sync_data(m_record_fd))
        return false;
    lane.stretch_file = file;
    lane.stretch_from = from;
    lane.stretch_to = to;
    lane.stretch_slot = at;
    return true;
}

bool ProgressRecord::finish(bool keep_to_run_end)
{
    if (g_active == this)
        g_active = nullptr;
    if (m_record_fd < 0)
        return true;
    if (m_log && !m_log->flush_all()) {
        leave();
        return false;
    }
    for (int fd : m_fds)
        if (!sync_data(fd)) {
            leave();
            return false;
        }
    // A part of the run's record stays, with the record, to the run's end.
    if (m_in_run_record) {
        if (RunRecord* run = run_record_of(m_record_fd)) {
            run->busy = false;
            add_files(*run, m_fds);
        }
        m_in_run_record = false;
        close(m_record_fd);
        m_record_fd = -1;
        return true;
    }
    // A record of several units stays until this run has finished them all.
    if (m_units > 1) {
        struct stat st;
        if (fstat(m_record_fd, &st) != 0) {
            leave();
            return false;
        }
        auto& finished = g_units_finished[{st.st_dev, st.st_ino}];
        finished.insert(m_unit);
        if (finished.size() < m_units) {
            leave();
            return true;
        }
    }
    // A record of formats 3 and 4 that a run finished becomes part of the run's
    // record in its folder, to go with it at the run's end, so that the
    // same command run again after a cut recodes none of the run's files
    // twice.
    if (keep_to_run_end && m_log) {
        const Kept kept = keep_with_run();
        if (kept != Kept::no) {
            close(m_record_fd);
            m_record_fd = -1;
            return kept == Kept::yes;
        }
    }
    // The record's going is durable before the file is reported done: a
    // record that a power cut brought back would have a later run finish
    // a change that was finished, whatever table that run was given.
    const bool removed = unlinkat(m_folder->fd(), m_name.c_str(), 0) == 0 && sync_folder(m_folder->fd());
    close(m_record_fd);
    m_record_fd = -1;
    return removed;
}

// Keeps a killed run's record, once this run has finished every unit of
// it, with the run's own in its folder: it becomes that record when there
// is none yet, or its parts are added to it and it goes (no: neither could
// be done, and it is removed now; failed: a write failed).
ProgressRecord::Kept ProgressRecord::keep_with_run()
{
    if (run_record_of(m_record_fd))
        return Kept::yes;
    const std::vector<RecordPart>* parts = parts_of_record(m_record_fd);
    if (!parts)
        return Kept::no;
    RunRecord* run = run_record_in(m_folder->fd());
    if (run && run->busy)
        return Kept::no;
    if (!run) {
        run = add_run_record(m_folder->fd(), m_name, m_record_fd);
        if (!run)
            return Kept::no;
    } else {
        if (!add_parts(m_record_fd, run->fd, *parts))
            return Kept::failed;
        unlinkat(m_folder->fd(), m_name.c_str(), 0);
    }
    add_files(*run, m_fds);
    for (const RecordPart& part : *parts)
        for (const UnitEntry& u : part.header.units)
            for (const Identity& id : u.files)
                run->files.insert({id.device, id.inode});
    return Kept::yes;
}

void ProgressRecord::leave()
{
    if (g_active == this)
        g_active = nullptr;
    if (m_log)
        m_log->drop_held();
    // A change cut short in the run's record leaves the record for a
    // later run.
    if (m_in_run_record)
        if (RunRecord* run = run_record_of(m_record_fd)) {
            run->busy = false;
            run->kept = true;
        }
    m_in_run_record = false;
    if (m_record_fd >= 0)
        close(m_record_fd);
    m_record_fd = -1;
}

bool stretch_begins(int fd, std::uint64_t from, std::uint64_t to, std::size_t lane_index, std::uint64_t range_end)
{
    ProgressRecord* record = g_active;
    const int file = record && !record->m_log && lane_index < max_lanes ? record->index_of(fd) : -1;
    if (file < 0 || to <= from)
        return true;
    ProgressRecord::Lane& lane = record->m_lanes[lane_index];
    if (file == lane.stretch_file && from >= lane.stretch_from && to <= lane.stretch_to)
        return true;
    if (to - from > transfer_buffer_size)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    // The stretch runs on from here for its length, within the file and
    // the lane's range: a stretch put back never covers another lane's.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t end = std::max(to, std::min({size, range_end, from + stretch_length}));
    return record->save_stretch(lane, lane_index, file, from, end);
}

bool stretch_written(int fd, std::uint64_t done, std::size_t lane_index)
{
    ProgressRecord* record = g_active;
    const int file = record && !record->m_log && lane_index < max_lanes ? record->index_of(fd) : -1;
    if (file < 0)
        return true;
    ProgressRecord::Lane& lane = record->m_lanes[lane_index];
    lane.unsynced = lane.unsynced || file == lane.stretch_file;
    lane.done[static_cast<std::size_t>(file)] = done;
    return true;
}

std::uint64_t resume_point(int fd, std::size_t lane_index)
{
    const ProgressRecord* record = g_active;
    const int file = record && !record->m_log && lane_index < max_lanes ? record->index_of(fd) : -1;
    return file < 0 ? nothing_done : record->m_lanes[lane_index].done[static_cast<std::size_t>(file)];
}

std::size_t split_of_change(std::size_t wanted)
{
    ProgressRecord* record = g_active;
    if (!record)
        return wanted;
    if (record->m_log) {
        // Each piece is judged by its content, whatever the split.
        record->m_log->set_lanes(wanted);
        return wanted;
    }
    if (record->m_split == 0)
        record->m_split = wanted;
    return record->m_split;
}

std::optional<std::size_t> ProgressRecord::held_change() const
{
    if (!m_log || m_record_fd >= 0)
        return std::nullopt;
    return m_log->held_bytes();
}

void ProgressRecord::set_aside()
{
    if (g_active == this)
        g_active = nullptr;
    if (m_log)
        m_log->set_aside();
}

// Writes the units of `records` (all of one folder), with every unit's
// log, unsynced, as a part of the run's record in their folder, or as the
// first part of a new one named as the first unit's own record: the
// record's descriptor, -1 after a failure.
int ProgressRecord::write_batch_record(std::vector<std::unique_ptr<ProgressRecord>>& records)
{
    ProgressRecord& first = *records.front();
    Header3 header{0, first.m_table, first.m_table_name, {}};
    for (const auto& record : records)
        header.units.push_back(unit_of(record->m_fds, record->m_file_name));
    const std::vector<unsigned char> bytes = make_header3(header);
    RunRecord* run = run_record_in(first.m_folder->fd());
    if (run && run->busy)
        run = nullptr;
    if (!run) {
        if (first.create_record() != Started::yes)
            return -1;
        run = add_run_record(first.m_folder->fd(), first.m_name, first.m_record_fd);
        // Without a descriptor to spare, the batch has a record of its own,
        // left to the next run, which finds every piece it names new.
        if (run) {
            close(first.m_record_fd);
            first.m_record_fd = -1;
        }
    }
    const int fd = run ? run->fd : first.m_record_fd;
    const std::uint64_t part = end_page_of(fd);
    bool ok = write_block(fd, bytes.data(), bytes.size(), part * page);
    std::uint64_t next_page = part + bytes.size() / page;
    std::size_t base = 0;
    for (const auto& record : records) {
        record->m_log->move_to(fd, part, next_page, base, first.m_folder->fd());
        ok = ok && record->m_log->write_held_log();
        next_page = record->m_log->next_page();
        base += record->m_fds.size();
    }
    // A part cut short names files of which nothing is written yet: a
    // later run finds their pieces old.
    return ok ? fd : -1;
}

bool sync_removed_records()
{
    // The last batch's bytes made durable, then the run's records removed,
    // then the removals made durable.
    bool ok = sync_file_systems(folders_waiting());
    ok = ok && remove_run_records();
    ok = sync_file_systems(g_removals_unsynced) && ok;
    close_removed_folders();
    g_walked.clear();
    return ok;
}

bool end_together(std::vector<std::unique_ptr<ProgressRecord>>& records)
{
    // One part of the run's record in each folder for its units.
    std::map<int, std::vector<std::unique_ptr<ProgressRecord>>> by_folder;
    for (auto& record : records)
        by_folder[record->m_folder->fd()].push_back(std::move(record));
    records.clear();
    std::vector<int> fds;
    bool ok = true;
    for (auto& [folder, group] : by_folder) {
        const int fd = ok ? ProgressRecord::write_batch_record(group) : -1;
        ok = fd >= 0;
        fds.push_back(fd);
    }
    // One sync a batch: it makes this batch's parts durable, and with them
    // the bytes of the batches before.
    ok = ok && sync_file_systems(fds);
    for (auto& [folder, group] : by_folder)
        for (const auto& record : group)
            ok = ok && record->m_log->write_held_bytes();
    // A record whose batch failed stays for the next run to finish.
    std::size_t i = 0;
    for (auto& [folder, group] : by_folder) {
        if (RunRecord* run = fds[i] >= 0 ? run_record_of(fds[i]) : nullptr) {
            for (const auto& record : group)
                add_files(*run, record->m_fds);
            run->kept = run->kept || !ok;
        }
        ++i;
    }
    for (auto& [folder, group] : by_folder)
        for (const auto& record : group) {
            record->m_log->drop_held();
            record->leave();
        }
    return ok;
}

bool write_back(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset, std::size_t lane)
{
    ProgressRecord* record = g_active;
    const int file = record && record->m_log ? record->index_of(fd) : -1;
    if (file < 0)
        return write_block(fd, data, size, offset);
    return record->m_log->write_back(lane, static_cast<std::size_t>(file), data, size, offset);
}

void note_old_bytes(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset, std::size_t lane)
{
    ProgressRecord* record = g_active;
    const int file = record && record->m_log ? record->index_of(fd) : -1;
    if (file >= 0)
        record->m_log->note_old_bytes(lane, static_cast<std::size_t>(file), data, size, offset);
}

bool ProgressRecord::stop_holding()
{
    if (!m_log || m_record_fd >= 0)
        return true;
    RunRecord* run = run_record_in(m_folder->fd());
    if (run && run->busy)
        run = nullptr;
    if ((run ? join_run_record(run->fd, run->name, m_log->held_bytes()) : create_record()) != Started::yes)
        return false;
    if (!run)
        run = add_run_record(m_folder->fd(), m_name, m_record_fd);
    if (run) {
        run->busy = true;
        m_in_run_record = true;
    }
    const Header3 header{0, m_table, m_table_name, {unit_of(m_fds, m_file_name)}};
    const std::vector<unsigned char> bytes = make_header3(header);
    if (!write_block(m_record_fd, bytes.data(), bytes.size(), m_part_page * page))
        return false;
    m_log->move_to(m_record_fd, m_part_page, m_part_page + bytes.size() / page, 0, m_folder->fd());
    m_log->set_lanes(1);
    return m_log->flush_all();
}

bool write_now()
{
    ProgressRecord* record = g_active;
    return !record || record->stop_holding();
}

bool writes_are_read_back()
{
    ProgressRecord* record = g_active;
    if (!record || !record->m_log || record->m_log->any_logged())
        return true;
    return record->begin_stretches();
}

#ifdef RECODER_BENCH_SWITCHES
void leave_out_progress_records()
{
    g_left_out = true;
}
#endif
