#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace {

// The OFD lock, or flock where the system has none: true when granted;
// errno tells why not.
bool take_lock(int fd, short type)
{
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    return flock(fd, (type == F_WRLCK ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

} // namespace

LockResult lock_file(int fd, short type)
{
    if (take_lock(fd, type))
        return LockResult::locked;
    return errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK ? LockResult::held_by_another
                                                                       : LockResult::locked;
}

LockResult lock_if_no_run_holds(int fd)
{
    return take_lock(fd, F_WRLCK) ? LockResult::locked : LockResult::held_by_another;
}
