// Outputs written whole or not at all, by the recoders and by qz_doc, and
// what a later run does with what a killed run left of them.
//
// Each output is written under a temporary name in its own folder, a name
// that tells a later run what it is: ".lt~", the output's name, '~', six
// letters and ".tmp". The folder is opened once, when the run is planned,
// and every name in it is used through that descriptor, so a folder that is
// swapped for a link under the run is never followed. The temporary files
// of one unit (a table and its memo file) are all written and synced before
// the first is renamed onto its output; while the renames go on, a pending
// record beside them (".lt~" + the first output's name + ".pending") names
// them all, so that a later run finishes the renames of a run killed there.
// A temporary file is locked while its run writes it: a later run removes
// only those that no run holds.
#pragma once

#include <sys/types.h>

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
    /// Its absolute name when it was opened, for a pending record.
    const std::string& absolute() const { return m_absolute; }

private:
    Folder(int fd, std::string name, std::string absolute)
        : m_fd(fd), m_name(std::move(name)), m_absolute(std::move(absolute)) {}
    int m_fd;
    std::string m_name;
    std::string m_absolute;
};

/// Makes the entries of the folder open on `dir_fd` durable: false when the
/// sync fails on a file system that can sync a folder.
bool sync_folder(int dir_fd);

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
    /// replace the file `name` (a last component) of `folder`, with the
    /// permission bits `mode` under the umask; its name is among those that
    /// an early end removes before the file exists. Returns its descriptor,
    /// open for reading and writing; -1 when it cannot be created (errno
    /// tells why).
    int create(const std::shared_ptr<const Folder>& folder, const std::string& name, mode_t mode);
    /// Creates a temporary file with no name (for an output that is written
    /// into, not replaced): nothing to rename or remove.
    int create_unnamed(mode_t mode);

    const std::vector<int>& fds() const { return m_fds; }

    /// Makes every named temporary file durable, then renames each onto its
    /// output: with several, a pending record names them while the renames
    /// go on. False on a failure: one before the first rename leaves every
    /// output as it was and removes the temporary files; one after it
    /// leaves the pending record, for a later run to finish.
    bool commit();
    /// Closes and removes the temporary files that are not renamed.
    void discard();

private:
    struct Part {
        std::shared_ptr<const Folder> folder;
        std::string temporary; // empty: renamed, or never named
        std::string target;
        int slot = -1;         // in the list of files an early end removes
    };
    bool write_pending_record(int& record_fd) const;
    std::size_t rename_all(); // how many were renamed, in order, up to a failure
    void sync_folders() const;
    std::vector<Part> m_parts;
    std::vector<int> m_fds;
};

/// What became of what an earlier run left of an output.
enum class Leftovers {
    none,
    finished, // a pending record: the renames of its unit finished
    removed,  // temporary files that no run holds: removed
};

/// Finishes or removes what a killed run left of the output `name` (a last
/// component) of `folder`: a pending record whose first output it is, and
/// temporary files of it that no run holds. A pending record that another
/// run holds is left to that run.
Leftovers clear_leftovers(const Folder& folder, const std::string& name);
