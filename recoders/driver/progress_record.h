// The progress record of a file changed in place: a hidden file beside it
// (".lt~" + its name + ".progress") that lets a later run finish a change
// that a kill, a crash or a power cut cut short, so that a file is never
// left part recoded and never recoded twice.
//
// The record holds the identity of each file of the unit (the file and its
// companions: device, inode, size), the code table's 256 bytes, how far the
// change of each file is done and the bytes, as they were, of the stretch
// (up to 8 MiB) now being written back. It is synced before that stretch is
// written; the stretch is synced before the record moves on. A later run that meets the
// record puts the stretch back, then finishes each file from where it was
// done with the recorded code table.
//
// The recoding routines write back through stretch_begins / stretch_written
// and ask resume_point where a file starts; with no record active these
// cost nothing.
#pragma once

#include "code_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Folder;

/// How far a file of a unit is done, in the routine's own unit (a record
/// number of a table, an offset of a document or a memo file): the work
/// that begins before it is written back. 0: nothing done.
constexpr std::uint64_t nothing_done = 0;

class ProgressRecord {
public:
    ProgressRecord() = default;
    ProgressRecord(const ProgressRecord&) = delete;
    ProgressRecord& operator=(const ProgressRecord&) = delete;
    ~ProgressRecord();

    /// What a look for the record of a unit found.
    enum class Found {
        none,      // no record: the files are as a finished run left them
        unfinished, // a change that a later run must finish
        failed,    // the record could not be read
    };
    /// Looks for the record `name` in `folder` of the unit open on `fds`
    /// (read and write, locked). A record of other files (the file replaced
    /// since) or one cut short before its change began is removed, as none.
    Found find(const std::shared_ptr<const Folder>& folder, const std::string& name, const std::vector<int>& fds);
    /// The code table that the unfinished change was made with.
    const CodeTable& recorded_table() const { return m_table; }
    /// Puts back the stretch that was being written and makes the record
    /// the active one: false when a write fails.
    bool resume();

    /// What became of the start of a record.
    enum class Started { yes, not_possible, failed };
    /// Creates the record for the unit open on `fds`, changed with `table`,
    /// synced, and makes it the active one. not_possible: the folder takes
    /// no new file (the change goes on unprotected); failed: a write failed.
    Started start(const std::shared_ptr<const Folder>& folder, const std::string& name, const std::vector<int>& fds,
                  const CodeTable& table);

    /// Ends the change: every file synced, the record removed. False when a
    /// sync failed (the record then stays, for a later run).
    bool finish();
    /// Ends the record's activity and leaves it for a later run.
    void leave();

private:
    bool save_stretch(int file, std::uint64_t from, std::uint64_t to);
    // Moves `size` bytes from `from` of one file to `to` of another (none:
    // only read), adding them to the checksum `sum`.
    bool stream(int from_fd, std::uint64_t from, int to_fd, std::uint64_t to, std::uint64_t size, std::uint64_t& sum);
    friend bool stretch_begins(int fd, std::uint64_t from, std::uint64_t to);
    friend bool stretch_written(int fd, std::uint64_t done);
    friend std::uint64_t resume_point(int fd);
    int index_of(int fd) const;

    std::shared_ptr<const Folder> m_folder;
    std::string m_name;
    int m_record_fd = -1;
    std::vector<int> m_fds;
    std::vector<std::uint64_t> m_done;
    CodeTable m_table{};
    std::uint64_t m_sequence = 0;
    // The stretch the last slot saved: [from, to) of file m_stretch_file
    // (-1: none), its bytes at m_stretch_slot + a page in the record.
    int m_stretch_file = -1;
    std::uint64_t m_stretch_from = 0;
    std::uint64_t m_stretch_to = 0;
    std::uint64_t m_stretch_slot = 0;
    bool m_unsynced = false; // written back inside the stretch since its save
    std::vector<unsigned char> m_piece;
};

/// Before the routine writes back bytes [from, to) of the file open on
/// `fd` (at most a transfer buffer): unless the stretch the active record
/// covers holds them, the file is synced and a new stretch from `from` on
/// saved into the record, synced. True without a record; false when the
/// record cannot be written.
bool stretch_begins(int fd, std::uint64_t from, std::uint64_t to);
/// After a write-back: the record will say `done` (synced with the file
/// before the next stretch is saved). True without a record.
bool stretch_written(int fd, std::uint64_t done);
/// Where the change of the file open on `fd` goes on: nothing_done without
/// a record or for a change that is new.
std::uint64_t resume_point(int fd);

/// For the benchmark's programs only: changes in place are made without a
/// progress record, as before there was one, so that its cost can be timed.
void leave_out_progress_records();
