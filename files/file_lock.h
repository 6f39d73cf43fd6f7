// Whole-file locks between runs of the programs.
#pragma once

enum class LockResult { locked, held_by_another };

/// Locks the whole file open on `fd` for this open file description (an OFD
/// lock: it goes with the last descriptor of the open, whatever the process
/// does with others), with flock where the system has none; F_WRLCK or
/// F_RDLCK, never waiting. A file system without locks leaves the file
/// unlocked: the caller still does its job.
LockResult lock_file(int fd, short type);

/// Locks the whole file open on `fd` (read and write) for writing, to ask
/// whether another run holds it before its file is finished or removed:
/// anything but a lock granted counts as held, a file system without
/// locks too.
LockResult lock_if_no_run_holds(int fd);
