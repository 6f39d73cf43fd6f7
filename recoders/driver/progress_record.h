// The progress record of a file changed in place: a hidden file beside it
// (".lt~" + its name + ".progress") that lets a later run finish a change
// that a kill, a crash or a power cut cut short, so that a file is never
// left part recoded and never recoded twice.
//
// The record is acted on only when it is the running user's own (a regular
// file of one link, mode 0600, owned by the user: own_files.h) and of a
// format version this program reads; what it says must lie within its
// files. Anything else of its name is never read or removed: the file is
// left alone, and its line says why.
//
// A header page holds the unit's files (the file and its companions:
// device, inode, size), the code table's 256 bytes and its name. Then, in
// the format this program writes (4), a log of pieces (piece_log.h): for
// every 512-byte piece of a file written back, checksums of its old and new
// bytes, synced before the piece is written. A later run that meets the
// record reads every piece it names: when each is old or new, the change is
// made again with the recorded table, writing the old pieces only, so that
// a file restored from a backup is recoded once, whole; when a piece is
// neither, or a file's size has changed, the file is left alone and the
// record kept. The record is found by its file's name or, for another name
// of the same file, by the file it names. A run keeps one record of format
// 4 in each folder, its changes there each adding a part (a header and its
// log), and removes it at its end.
//
// Formats 1 and 2 (still read and finished, and written for a table whose
// records are read back after they are written) hold, for each lane (a
// range of the file recoded by a thread of its own; lane 0 alone when the
// file is not split), how far the change of each file is done and the
// bytes, as they were, of the stretch (up to 8 MiB) now being written back.
// A lane's fields are synced before its stretch is written; the stretch is
// synced before the lane moves on. A later run puts every lane's stretch
// back, then finishes each range from where it was done, with the recorded
// code table and the recorded split.
//
// The recoding routines write back through write_back (and, for formats 1
// and 2, stretch_begins / stretch_written) and ask resume_point where a
// file (or a range of it) starts; with no record active these cost nothing.
// Each lane is used by one thread only.
#pragma once

#include "code_table.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Folder;
class PieceLog;

/// A run's change of files of at most this many bytes in all is held
/// whole, and ends with others of its folder (end_together).
constexpr std::uint64_t held_change_limit = std::uint64_t{4} << 20;

/// The most ranges a file is split into, each with its own lane.
constexpr std::size_t max_lanes = 4;

/// How far a file of a unit is done, in the routine's own unit (a record
/// number of a table, an offset of a document or a memo file): the work
/// that begins before it is written back. 0: nothing done.
constexpr std::uint64_t nothing_done = 0;

class ProgressRecord {
public:
    ProgressRecord();
    ProgressRecord(const ProgressRecord&) = delete;
    ProgressRecord& operator=(const ProgressRecord&) = delete;
    ~ProgressRecord();

    /// What a look for the record of a unit found.
    enum class Found {
        none,      // no record: the files are as a finished run left them
        unfinished, // a change that a later run must finish
        failed,    // the record could not be read
        foreign,   // a file of the record's name that is not this user's
                   // own record, or one that reaches past its files
        newer,     // a record of a format this program does not read
        changed,   // a record of these files, whose sizes have changed
                   // since (records appended to a table): kept, and the
                   // files left alone
    };
    /// What find does with a record that is none of this unit's.
    enum class Look {
        and_clear, // a record of other files (the file replaced since) or
                   // one cut short before its change began is removed
        only,      // nothing is removed
    };
    /// Looks for the record `name` in `folder` of the unit open on `fds`
    /// (locked). foreign, newer and changed leave their words in refusal().
    Found find(const std::shared_ptr<const Folder>& folder, const std::string& name, const std::vector<int>& fds,
               Look look = Look::and_clear);
    /// find, then, when the folder holds no record of that name, the
    /// record that another name of the same file (a hard link, a name
    /// before mv) was given: found by the file it names, never removed
    /// when it is another file's.
    Found find_of_file(const std::shared_ptr<const Folder>& folder, const std::string& name,
                       const std::vector<int>& fds, Look look = Look::and_clear);
    /// True when the folder holds a record of the file open on `fd`, under
    /// `name` or under another name of it: its pieces are not read.
    bool names_file(const std::shared_ptr<const Folder>& folder, const std::string& name, int fd);
    /// Why find gave foreign, newer or changed, as the file's line says it.
    const std::string& refusal() const { return m_refusal; }
    /// The code table that the unfinished change was made with, and its
    /// name (empty for a record that an older program wrote).
    const CodeTable& recorded_table() const { return m_table; }
    const std::string& recorded_table_name() const { return m_table_name; }
    /// After unfinished: false when the files are as they were before the
    /// change (every piece a record of format 4 names is old), so that a
    /// copy may read them.
    bool changed_files() const;
    /// Puts back the stretch that was being written and makes the record
    /// the active one: false when a write fails.
    bool resume();

    /// What became of the start of a record.
    enum class Started { yes, not_possible, failed };
    /// Creates the record for the unit open on `fds`, changed with `table`
    /// of the name `table_name`, and makes it the active one; `may_wait`:
    /// a small unit's change is held whole instead, its record made when
    /// it ends with others (held_change, end_together). not_possible: the
    /// folder takes no new file, or the disk has no room for the record
    /// (the change goes on unprotected); failed: a write failed.
    Started start(const std::shared_ptr<const Folder>& folder, const std::string& name, const std::vector<int>& fds,
                  const CodeTable& table, const std::string& table_name, bool may_wait = false);

    /// Ends the change: every file synced, the record removed and its
    /// folder synced. False when a sync failed (the record then stays, for
    /// a later run). `keep_to_run_end`: a record of format 4 is removed
    /// only by sync_removed_records, at the run's end.
    bool finish(bool keep_to_run_end = false);
    /// Ends the record's activity and leaves it for a later run.
    void leave();
    /// The bytes that the change holds, not yet written back, when all of
    /// it is still held (a small file): its end may then wait for a batch
    /// of such changes (end_together). nullopt when it may not.
    std::optional<std::size_t> held_change() const;
    /// Ends the record's activity and keeps what it holds, for end_together.
    void set_aside();
    /// The format of the record found or started.
    unsigned long version() const { return m_version; }

private:
    // The state of one lane: its newest slot, the stretch that slot saved
    // ([from, to) of file `stretch_file`, -1: none; its bytes a page after
    // `stretch_slot` in the record) and how far each file is done.
    struct Lane {
        std::uint64_t sequence = 0;
        int stretch_file = -1;
        std::uint64_t stretch_from = 0;
        std::uint64_t stretch_to = 0;
        std::uint64_t stretch_slot = 0;
        bool unsynced = false; // written back inside the stretch since its save
        std::vector<std::uint64_t> done;
        std::vector<unsigned char> piece;
    };
    void reset(const std::shared_ptr<const Folder>& folder, const std::string& name, const std::vector<int>& fds);
    Found find_record(const std::shared_ptr<const Folder>& folder, const std::string& name,
                      const std::vector<int>& fds, Look look, bool by_inode, const std::string& file_name);
    Found read_pieces(bool by_inode);
    bool begin_stretches();
    bool stop_holding();
    Started start_held(std::uint64_t total);
    Started create_record();
    Started join_run_record(int run_fd, const std::string& run_name, std::uint64_t total);
    bool leave_run_record();
    void give_up_record();
    enum class Kept { yes, no, failed };
    Kept keep_with_run();
    static int write_batch_record(std::vector<std::unique_ptr<ProgressRecord>>& records);
    bool reserve_log() const;
    Found read_header(const unsigned char* header, std::size_t size, unsigned long version);
    bool read_newest_slot(Lane& lane, std::uint64_t first_slot);
    bool lane_within_files(const Lane& lane) const;
    static bool same_files(const unsigned char* header, const unsigned char* expected);
    bool reserve_slots() const;
    bool put_back(Lane& lane);
    bool save_stretch(Lane& lane, std::size_t lane_index, int file, std::uint64_t from, std::uint64_t to);
    // Moves `size` bytes from `from` of one file to `to` of another (none:
    // only read), adding them to the checksum `sum`, through `piece`.
    static bool stream(std::vector<unsigned char>& piece, int from_fd, std::uint64_t from, int to_fd,
                       std::uint64_t to, std::uint64_t size, std::uint64_t& sum);
    friend bool stretch_begins(int fd, std::uint64_t from, std::uint64_t to, std::size_t lane,
                               std::uint64_t range_end);
    friend bool stretch_written(int fd, std::uint64_t done, std::size_t lane);
    friend std::uint64_t resume_point(int fd, std::size_t lane);
    friend std::size_t split_of_change(std::size_t wanted);
    friend bool write_back(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset,
                           std::size_t lane);
    friend void note_old_bytes(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset,
                               std::size_t lane);
    friend bool writes_are_read_back();
    friend bool write_now();
    friend bool end_together(std::vector<std::unique_ptr<ProgressRecord>>& records);
    int index_of(int fd) const;

    std::shared_ptr<const Folder> m_folder;
    // The record's name: the file's own record, or the run's record in
    // the folder when the change is a part of it (m_in_run_record), whose
    // header begins at m_part_page.
    std::string m_name;
    std::string m_own_name;
    std::uint64_t m_part_page = 0;
    bool m_in_run_record = false;
    // A look for the record's unit only, its pieces left unread.
    bool m_unit_only = false;
    int m_record_fd = -1;
    std::vector<int> m_fds;
    CodeTable m_table{};
    std::string m_table_name;
    std::string m_refusal;
    Lane m_lanes[max_lanes];
    // How many ranges the first file is split into: 0 until told, then
    // kept in every slot, so that a later run splits it the same way.
    std::size_t m_split = 0;
    unsigned long m_version = 0;
    // The log of pieces of a record of format 4; null for formats 1 and 2.
    std::unique_ptr<PieceLog> m_log;
    // The plain name of the file, and which of the record's units it is.
    std::string m_file_name;
    std::size_t m_unit = 0;
    std::size_t m_units = 1;
};

/// Ends the changes set aside, together, in one sync of each file system
/// that holds them: every record's log written, then synced; every held
/// byte written back. The records stay until sync_removed_records, at the
/// run's end, has made the bytes durable and removes them all. False when a
/// write or a sync failed: what is left is for a later run to finish.
bool end_together(std::vector<std::unique_ptr<ProgressRecord>>& records);
/// Ends the batches of end_together: their bytes made durable, their
/// records removed, and the removals made durable. At the end of a run, and
/// before anything may end it. False when a sync or a removal failed.
bool sync_removed_records();

/// Writes back `size` recoded bytes at `offset` of the file open on `fd`
/// in lane `lane`: through the record's log when one is active (held until
/// their batch's checksums are synced), else at once. False on a failure.
bool write_back(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset, std::size_t lane = 0);
/// Told by a routine before it recodes, in place, the `size` bytes it read
/// at `offset` of the file open on `fd` into `data`, in lane `lane`: the
/// record's log takes the checksums of their old bytes now, instead of
/// reading them back when it logs their write-backs. Nothing without a
/// record.
void note_old_bytes(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset, std::size_t lane = 0);
/// Told by a routine before its first write-back when it reads back bytes
/// it wrote (fields that run into the next record): the record then keeps
/// the old bytes of each stretch (format 2), since its writes cannot wait
/// in a batch. False when the record cannot be written.
bool writes_are_read_back();
/// Told by a routine before it changes another file that follows the text
/// (a .cpg replaced whole): a change held whole goes to the disk now, under
/// a record of its own, so that a kill after it leaves the record that has
/// the next run finish both. False when the record cannot be written.
bool write_now();

/// For records of formats 1 and 2: before the routine writes back bytes [from, to) of the file open on
/// `fd` (at most a transfer buffer) in lane `lane`, whose range ends at
/// `range_end`: unless the stretch the lane covers holds them, the file is
/// synced and a new stretch from `from` on (not past `range_end`) saved
/// into the record, synced. True without a record; false when the record
/// cannot be written.
bool stretch_begins(int fd, std::uint64_t from, std::uint64_t to, std::size_t lane = 0,
                    std::uint64_t range_end = UINT64_MAX);
/// After a write-back in lane `lane`: the record will say `done` (synced
/// with the file before the lane's next stretch is saved). True without a
/// record.
bool stretch_written(int fd, std::uint64_t done, std::size_t lane = 0);
/// Where the change of the file open on `fd` goes on in lane `lane`:
/// nothing_done without a record or for a change that is new.
std::uint64_t resume_point(int fd, std::size_t lane = 0);
/// How many ranges the first file of the unit is split into: `wanted`
/// (1 to max_lanes) for a new change; for a change that a killed run began,
/// the split it was begun with (1 when it was begun unsplit). Asked once,
/// before the first write-back.
std::size_t split_of_change(std::size_t wanted);

#ifdef RECODER_BENCH_SWITCHES
/// In the benchmark's builds only (the shipped programs lack it): changes in
/// place are made without a progress record, as before there was one, so
/// that its cost can be timed.
void leave_out_progress_records();
#endif
