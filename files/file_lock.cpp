/*
 * Tries an OFD lock, then flock on EINVAL, and reports any outcome but a conflict as locked.
 */
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

LockResult lock_file(int fd, short type)
{
    // Zeroed l_start and l_len cover the file to its end, however far it grows; OFD locks also
    // require l_pid to be 0.
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return LockResult::locked;
    if (errno == EAGAIN || errno == EACCES)
        return LockResult::held_by_another;
    if (errno == EINVAL && flock(fd, (type == F_WRLCK ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0
        && errno == EWOULDBLOCK)
        return LockResult::held_by_another;
    return LockResult::locked;
}
