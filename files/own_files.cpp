#include "own_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

std::string kind_of(mode_t mode)
{
    if (S_ISLNK(mode))
        return "simboline nuoroda";
    if (S_ISDIR(mode))
        return "aplankas";
    if (S_ISFIFO(mode))
        return "kanalas";
    if (S_ISSOCK(mode))
        return "lizdas";
    return "ne paprastas failas";
}

std::string mode_words(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "teises %04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// True unless the file system of the file open on `fd` gives every file
// one mode whatever chmod asks (FAT and exFAT sticks, NTFS, SMB shares,
// FUSE file systems): there a record's mode tells nothing, and only its
// kind, links and owner are asked.
bool keeps_modes(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44:     // FAT
    case 0x2011BAB0: // exFAT
    case 0x5346544e: // NTFS
    case 0x7366746e: // NTFS (ntfs3)
    case 0x65735546: // FUSE
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x517B:     // SMB
    case 0x786f4256: // VirtualBox shared folders
        return false;
    default:
        return true;
    }
}

// Why a regular file open on `st` is not the running user's own; empty
// when it is.
std::string why_not_own(const struct stat& st, OwnMode mode)
{
    std::string why;
    if (!S_ISREG(st.st_mode))
        why = kind_of(st.st_mode);
    else if (st.st_nlink != 1)
        why = "keli vardai";
    else if (mode == OwnMode::private_only && (st.st_mode & 07777) != 0600)
        why = mode_words(st.st_mode);
    else if (st.st_uid != geteuid())
        why = "kito naudotojo";
    if (!why.empty())
        why += ", savininkas " + owner_name(st.st_uid);
    return why;
}

} // namespace

std::string owner_name(uid_t uid)
{
    std::vector<char> buffer(4096);
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

OwnFileLook open_own_file(int dir_fd, const std::string& name, OwnMode mode)
{
    OwnFileLook look;
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        look.found = errno == ENOENT ? OwnFile::absent : OwnFile::foreign;
        if (look.found == OwnFile::foreign)
            look.why = "neprieinamas";
        return look;
    }
    look.found = OwnFile::foreign;
    // Only a regular file is opened: opening a device or FIFO can act.
    const OwnMode asked = mode == OwnMode::private_only && !keeps_modes(dir_fd) ? OwnMode::any : mode;
    look.why = why_not_own(st, asked);
    if (!look.why.empty())
        return look;
    const int fd = openat(dir_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        look.why = "neprieinamas, savininkas " + owner_name(st.st_uid);
        return look;
    }
    // What was opened is what counts: the name may have been swapped.
    look.why = fstat(fd, &st) == 0 ? why_not_own(st, asked) : "neprieinamas";
    if (!look.why.empty()) {
        close(fd);
        return look;
    }
    look.found = OwnFile::own;
    look.fd = fd;
    return look;
}

std::string foreign_file_words(std::string_view name, std::string_view why)
{
    return "nepatikimas darbinis failas " + std::string(name) + " (" + std::string(why) + "): failas paliktas";
}

bool is_plain_entry(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}
