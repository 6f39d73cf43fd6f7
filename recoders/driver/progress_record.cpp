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
// header with a log of pieces instead of the lanes' slots. A run reads all
// three, and writes 3, or 2 for a change whose writes cannot wait.
constexpr std::string_view magic_words = "LT-PROGRESS ";
constexpr unsigned long record_version = 3;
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

// Format 3's header: pages [0, header pages) of magic and version, the
// count of its pages, the code table and its name, and its units (a file
// with its companions, changed together), each with its file's plain name
// and the identity of each of its files; a checksum of all of it at the
// end of its last page. A run of small files in one folder makes one record
// of all their units, so that one removal ends all their changes.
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

// Reads format 3's header from `fd`: nullopt for one cut short, or one that
// says what no header can.
std::optional<Header3> read_header3(int fd)
{
    unsigned char first[page];
    if (read_block(fd, first, page, 0) != static_cast<ssize_t>(page))
        return std::nullopt;
    Header3 h;
    h.pages = read_le64(first + 16);
    if (h.pages == 0 || h.pages > header3_pages)
        return std::nullopt;
    std::vector<unsigned char> bytes(h.pages * page);
    if (read_block(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())
        || read_le64(bytes.data() + bytes.size() - 8) != record_checksum(bytes.data(), bytes.size() - 8))
        return std::nullopt;
    std::memcpy(h.table.data(), bytes.data() + header3_table, h.table.size());
    h.table_name.assign(reinterpret_cast<const char*>(bytes.data() + header3_name + 1), bytes[header3_name]);
    const std::uint64_t units = read_le64(bytes.data() + 24);
    std::size_t at = header3_units;
    const std::size_t end = bytes.size() - 8;
    for (std::uint64_t i = 0; i < units; ++i) {
        if (at + 2 > end)
            return std::nullopt;
        UnitEntry u;
        const std::size_t files = bytes[at], name_size = bytes[at + 1];
        at += 2;
        if (files == 0 || files > max_files || at + name_size + 24 * files > end)
            return std::nullopt;
        u.name.assign(reinterpret_cast<const char*>(bytes.data() + at), name_size);
        at += name_size;
        for (std::size_t f = 0; f < files; ++f, at += 24)
            u.files.push_back({read_le64(bytes.data() + at), read_le64(bytes.data() + at + 8),
                               read_le64(bytes.data() + at + 16)});
        h.units.push_back(std::move(u));
    }
    return h;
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

// The records of the run's batches so far (a dup of the folder's
// descriptor, the record's name): they all stay until the run ends, so that
// a kill or a power cut anywhere in a long run leaves every file of it that
// was changed with its record, and the same command run again recodes none
// of them twice.
struct WrittenBatch {
    int folder;
    std::string name;
};
std::vector<WrittenBatch> g_written;
// Folders whose records were removed, the removals not yet synced.
std::vector<int> g_removals_unsynced;

// Removes the records of the batch before, after a sync that made its
// bytes durable: false when a removal failed (that record stays for the
// next run, which finds every piece it names new).
bool remove_written_records()
{
    bool ok = true;
    for (const WrittenBatch& w : g_written) {
        ok = unlinkat(w.folder, w.name.c_str(), 0) == 0 && ok;
        g_removals_unsynced.push_back(w.folder);
    }
    g_written.clear();
    return ok;
}

std::vector<int> folders_waiting()
{
    std::vector<int> fds = g_removals_unsynced;
    for (const WrittenBatch& w : g_written)
        fds.push_back(w.folder);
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

// The size of the file open on `fd`: 0 when it cannot be told.
std::uint64_t size_of(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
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

// find; `by_inode`: a record of format 3 counts only when it names these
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
        : version == record_version ? read_pieces(by_inode)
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

// A record of format 3 belongs to the files it is found beside when it
// has a unit of their name (or is of one unit, under their name) or, looked
// for under another name, of their device and inode; and then when every
// piece its log names of them is old or new: a file copied to another disk,
// or a backup put back over it, is taken by its content. Files of another
// count or size, or with a piece that is neither, are left alone with the
// record.
ProgressRecord::Found ProgressRecord::read_pieces(bool by_inode)
{
    const std::optional<Header3> header = read_header3(m_record_fd);
    if (!header)
        return Found::none;
    const UnitEntry here = unit_of(m_fds, m_file_name);
    std::size_t base = 0, unit = 0;
    for (; unit < header->units.size(); base += header->units[unit].files.size(), ++unit) {
        const UnitEntry& u = header->units[unit];
        const bool same_inode = u.files[0].device == here.files[0].device && u.files[0].inode == here.files[0].inode;
        if (u.name == m_file_name || (by_inode && same_inode) || (!by_inode && header->units.size() == 1))
            break;
    }
    if (unit == header->units.size())
        return Found::none;
    const UnitEntry& u = header->units[unit];
    m_version = record_version;
    m_table = header->table;
    m_table_name = header->table_name;
    m_unit = unit;
    m_units = header->units.size();
    if (u.files.size() != here.files.size())
        return Found::changed;
    for (std::size_t i = 0; i < u.files.size(); ++i)
        if (u.files[i].size != here.files[i].size)
            return Found::changed;
    m_log = std::make_unique<PieceLog>();
    switch (m_log->load(m_record_fd, header->pages, size_of(m_record_fd), m_fds, m_folder->fd(), base)) {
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
    const Started made = create_record();
    if (made != Started::yes)
        return made;
    m_version = record_version;
    const Header3 header{0, table, table_name, {unit_of(fds, m_file_name)}};
    const std::vector<unsigned char> bytes = make_header3(header);
    if (!write_block(m_record_fd, bytes.data(), bytes.size(), 0)) {
        give_up_record();
        return Started::failed;
    }
    m_log = std::make_unique<PieceLog>();
    m_log->begin(m_record_fd, bytes.size() / page, fds, folder->fd());
    g_active = this;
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
    m_log->begin(-1, 0, m_fds, m_folder->fd());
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
    unlinkat(m_folder->fd(), m_name.c_str(), 0);
    close(m_record_fd);
    m_record_fd = -1;
}

// Turns a record of format 3 that has logged nothing yet into one of
// format 2, whose stretches keep their old bytes: its header synced, and
// its name, before the change begins.
bool ProgressRecord::begin_stretches()
{
    if (m_record_fd < 0 && create_record() != Started::yes)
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
    // A record of format 3 that a run finished stays, with the batches', to
    // the run's end, so that the same command run again after a cut recodes
    // none of the run's files twice.
    if (keep_to_run_end && m_log)
        if (const int kept = fcntl(m_folder->fd(), F_DUPFD_CLOEXEC, 0); kept >= 0) {
            g_written.push_back({kept, m_name});
            close(m_record_fd);
            m_record_fd = -1;
            return true;
        }
    // The record's going is durable before the file is reported done: a
    // record that a power cut brought back would have a later run finish
    // a change that was finished, whatever table that run was given.
    const bool removed = unlinkat(m_folder->fd(), m_name.c_str(), 0) == 0 && sync_folder(m_folder->fd());
    close(m_record_fd);
    m_record_fd = -1;
    return removed;
}

void ProgressRecord::leave()
{
    if (g_active == this)
        g_active = nullptr;
    if (m_log)
        m_log->drop_held();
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

// Writes one record of the units of `records` (all of one folder), named
// as the first unit's own record, with every unit's log: false on a
// failure, the record then removed. `fd` is its descriptor.
bool ProgressRecord::write_batch_record(std::vector<std::unique_ptr<ProgressRecord>>& records, int& fd)
{
    ProgressRecord& first = *records.front();
    Header3 header{0, first.m_table, first.m_table_name, {}};
    for (const auto& record : records)
        header.units.push_back(unit_of(record->m_fds, record->m_file_name));
    const std::vector<unsigned char> bytes = make_header3(header);
    if (first.create_record() != Started::yes)
        return false;
    fd = first.m_record_fd;
    bool ok = write_block(fd, bytes.data(), bytes.size(), 0);
    std::uint64_t next_page = bytes.size() / page;
    std::size_t base = 0;
    for (const auto& record : records) {
        record->m_log->move_to(fd, next_page, base, first.m_folder->fd());
        ok = ok && record->m_log->write_held_log();
        next_page = record->m_log->next_page();
        base += record->m_fds.size();
    }
    if (!ok) {
        first.give_up_record();
        fd = -1;
    }
    return ok;
}

bool sync_removed_records()
{
    // The last batch's bytes made durable, then the run's records removed,
    // then the removals made durable.
    bool ok = sync_file_systems(folders_waiting());
    ok = ok && remove_written_records();
    ok = sync_file_systems(g_removals_unsynced) && ok;
    close_removed_folders();
    return ok;
}

bool end_together(std::vector<std::unique_ptr<ProgressRecord>>& records)
{
    // One record for each folder's units.
    std::map<int, std::vector<std::unique_ptr<ProgressRecord>>> by_folder;
    for (auto& record : records)
        by_folder[record->m_folder->fd()].push_back(std::move(record));
    records.clear();
    std::vector<int> fds;
    bool ok = true;
    for (auto& [folder, group] : by_folder) {
        int fd = -1;
        ok = ok && ProgressRecord::write_batch_record(group, fd);
        fds.push_back(fd);
    }
    // One sync a batch: it makes this batch's records durable, and with
    // them the bytes of the batches before.
    ok = ok && sync_file_systems(fds);
    for (auto& [folder, group] : by_folder)
        for (const auto& record : group)
            ok = ok && record->m_log->write_held_bytes();
    // A record whose batch failed stays for the next run to finish.
    for (auto& [folder, group] : by_folder)
        if (const int kept = fcntl(folder, F_DUPFD_CLOEXEC, 0); ok && kept >= 0)
            g_written.push_back({kept, group.front()->m_name});
        else if (kept >= 0)
            close(kept);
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

bool ProgressRecord::stop_holding()
{
    if (!m_log || m_record_fd >= 0)
        return true;
    if (create_record() != Started::yes)
        return false;
    const Header3 header{0, m_table, m_table_name, {unit_of(m_fds, m_file_name)}};
    const std::vector<unsigned char> bytes = make_header3(header);
    if (!write_block(m_record_fd, bytes.data(), bytes.size(), 0))
        return false;
    m_log->move_to(m_record_fd, bytes.size() / page, 0, m_folder->fd());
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
