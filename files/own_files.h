// Whether one of the programs' own hidden files (a pending or progress
// record, a temporary copy) found by its name is the running user's own,
// and so may be acted on. Anyone who can write into a folder can make a
// file of such a name there: a file that is not provably this user's is
// never read, written, renamed or removed, and the run says why.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

/// What a look for one own file found.
enum class OwnFile {
    absent,  // no file of that name
    own,     // the running user's: its descriptor is open
    foreign, // something else of that name: never touched
};

/// What a look found, with an open descriptor for an own file and the
/// reason for a foreign one ("simboline nuoroda, savininkas jonas").
struct OwnFileLook {
    OwnFile found = OwnFile::absent;
    int fd = -1;
    std::string why;
};

/// How a file must look to be the running user's own.
enum class OwnMode {
    private_only, // mode 0600: a record, or a temporary file not yet whole
    any,          // a whole temporary file that an own pending record names
};

/// Looks at the file `name` of the folder open on `dir_fd` and opens it for
/// reading and writing when it is a regular file (never through a link),
/// of one link, owned by the running user and, for `private_only`, of mode
/// 0600 exactly where the file system keeps modes (not a FAT or exFAT
/// stick, an NTFS disk, an SMB share or a FUSE file system, where every
/// file has the mode of the mount). Nothing else of that name is opened but a folder, FIFO or
/// device: those are named by their kind.
OwnFileLook open_own_file(int dir_fd, const std::string& name, OwnMode mode = OwnMode::private_only);

/// The owner of a file as a line shows it: the user's name, or the number.
std::string owner_name(uid_t uid);

/// The line's words for a foreign own file: "nepatikimas darbinis failas
/// NAME (WHY): failas paliktas".
std::string foreign_file_words(std::string_view name, std::string_view why);

/// True when `name` is a plain entry of a folder: not empty, no '/', not
/// "." or "..".
bool is_plain_entry(std::string_view name);
