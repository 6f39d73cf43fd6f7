// Outputs written whole or not at all, by the recoders and by qz_doc, and
// what a later run does with what a killed run left of them.
//
// Each output is written under a temporary name in its own folder, a name
// that tells a later run what it is: ".lt~", the output's name, "~output"
// and ".tmp" (older runs put six random letters in place of "output"). The
// folder is opened once, when the run is planned, and every name in it is
// used through that descriptor, so a folder that is swapped for a link
// under the run is never followed. The temporary files of one unit (a table
// and its memo file) are all written and synced before the first is renamed
// onto its output; while the renames go on, a pending record in each folder
// of the unit (".lt~" + the folder's first output's name + ".pending")
// names that folder's files by their plain names, so that a later run
// finishes the renames of a run killed there, and a folder moved or mounted
// elsewhere keeps its records good.
//
// A temporary file is made with mode 0600 and locked while its run writes
// it; it takes the output's mode just before its rename. One run at a time
// writes an output: a second finds the first's temporary file held and
// reports the output busy. A later run acts only on records and temporary
// files that are the running user's own (own_files.h), and removes only
// temporary files that no run holds. Records say their format's version;
// one of a version this program does not read is kept, never removed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// True when the last component of `name` begins as the programs' own
/// hidden files do (".lt~", in any letter case): temporary copies, pending
/// and progress records, which a run must never take as its input or output.
bool is_own_file_name(std::string_view name);

/// A folder opened once; the files of the run in it are reached through it.
class Folder {
public:
    /// Opens the folder of the name `name` ("" or no '/': the current one).
    static std::shared_ptr<const Folder> of(const std::string& name);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool is_open() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    /// The folder as named: empty, or ending with '/'.
    const std::string& name() const { return m_name; }
    /// The names in it that begin as the programs' own files do, listed
    /// once, when first asked: what killed runs left there.
    const std::vector<std::string>& own_entries() const;

private:
    Folder(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
    int m_fd;
    std::string m_name;
    mutable bool m_listed = false;
    mutable std::vector<std::string> m_own_entries;
};

/// Makes the entries of the folder open on `dir_fd` durable: false when the
/// sync fails on a file system that can sync a folder.
bool sync_folder(int dir_fd);
/// Syncs once each file system that holds one of the files open on `fds`:
/// false when a sync failed.
bool sync_file_systems(const std::vector<int>& fds);

/// The names a run gives its own files beside the output (or input) file
/// named `name` (a last component): the beginning of a temporary file's
/// name, the pending record of a unit, and the progress record of a file
/// changed in place. A name too long for them all is shortened, with a
/// checksum of the whole name in its place.
std::string temporary_prefix(std::string_view name);
std::string pending_record_name(std::string_view name);
std::string progress_record_name(std::string_view name);

/// Removes every temporary file that is not whole yet: for the handler of a
/// signal that ends the program, and for an early exit. Safe in a signal
/// handler.
void remove_unfinished_outputs();

/// The temporary files of one unit of outputs: each is removed at every early
/// end and when the unit goes without commit().
class OutputUnit {
public:
    OutputUnit() = default;
    OutputUnit(const OutputUnit&) = delete;
    OutputUnit& operator=(const OutputUnit&) = delete;
    ~OutputUnit() { discard(); }

    /// Creates, exclusively and locked, the temporary file that will
    /// replace the file `name` (a last component) of `folder`, which gets
    /// the permission bits `mode` when it is renamed; an early end removes
    /// it. Returns its descriptor, open for reading and writing; -1 when it
    /// cannot be created: errno tells why, EBUSY when another run writes
    /// that output now, and a file of its name that is not this user's own
    /// leaves its words in refusal().
    int create(const std::shared_ptr<const Folder>& folder, const std::string& name, mode_t mode);
    /// Why the last create() failed on a file that is not this user's.
    const std::string& refusal() const { return m_refusal; }
    /// Creates a temporary file with no name (for an output that is written
    /// into, not replaced): nothing to rename or remove.
    int create_unnamed(mode_t mode);

    const std::vector<int>& fds() const { return m_fds; }

    /// What became of a commit.
    enum class Committed {
        whole,      // every output replaced, durably
        failed,     // every output as it was; the temporary files removed
        unfinished, // a rename failed after the first, and again when
                    // tried once more: the pending record stays, for the
                    // next run to finish
    };
    /// Makes every named temporary file durable, then renames each onto its
    /// output: with several, a pending record names them while the renames
    /// go on, and is removed once the renames are durable.
    Committed commit();
    /// Closes and removes the temporary files that are not renamed.
    void discard();
    /// True when every output of the unit is named (none written in place)
    /// and they hold at most `largest` bytes in all: its commit may wait to
    /// be made with others' (commit_together).
    bool may_wait(std::uint64_t largest) const;
    /// Commits units that each may wait, together: every temporary file
    /// made durable with one sync of each file system, every rename made,
    /// and the renames made durable with one more. False when a sync or a
    /// rename failed: a unit whose rename failed keeps its old output, and
    /// `left_mixed` (when given) then tells the first unit, by its place in
    /// `units`, whose outputs were left partly renamed for a later run to
    /// finish (SIZE_MAX: none).
    static bool commit_together(std::vector<std::unique_ptr<OutputUnit>>& units, std::size_t* left_mixed = nullptr);

private:
    struct Part {
        std::shared_ptr<const Folder> folder;
        std::string temporary; // empty: renamed, or never named
        std::string target;
        mode_t mode = 0600;    // the output's, given at the rename
        int slot = -1;         // in the list of files an early end removes
    };
    struct Record {
        int dir_fd;
        std::string name;
        int fd;
    };
    bool write_pending_records(std::vector<Record>& records, bool synced = true) const;
    std::string pending_record_text(int dir, const Part*& first) const;
    std::size_t rename_all(); // how many were renamed, in order, up to a failure
    void sync_folders() const;
    std::vector<Part> m_parts;
    std::vector<int> m_fds;
    std::string m_refusal;
};

/// What became of what an earlier run left of an output.
enum class Leftovers {
    none,
    finished, // a pending record: the renames of its unit finished
    removed,  // temporary files that no run holds: removed
    busy,     // another run writes the output now: left to it
    foreign,  // a file of a record's or temporary file's name that is not
              // this user's own, or a record that names what it may not:
              // nothing touched, the output left alone
    newer,    // a pending record of a format this program does not read:
              // kept, the output left alone
};

/// What clear_leftovers found, with the words that name a foreign file and
/// why, or a newer record.
struct LeftoversFound {
    Leftovers what = Leftovers::none;
    std::string words;
};

/// Finishes or removes what a killed run left of the output `name` (a last
/// component) of `folder`: a pending record whose first output it is, and
/// temporary files of it that no run holds.
LeftoversFound clear_leftovers(const Folder& folder, const std::string& name);

/// The words of a record of format version `version` that this program
/// cannot read: "darbinis failas NAME yra naujesnes programos (formatas N):
/// failas paliktas".
std::string newer_record_words(std::string_view name, unsigned long version);

/// True when the symbolic link `link` (its lstat) of the folder open on
/// `dir_fd` may be followed to the file an output replaces: in a shared
/// folder with the sticky bit, only links of the running user or of the
/// folder's owner are, as the kernel's protected links rule has it.
bool may_follow_output_link(int dir_fd, const struct stat& link);
