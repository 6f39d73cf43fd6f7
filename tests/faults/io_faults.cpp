// An I/O fault injector for the tests, loaded into a program with
// LD_PRELOAD. It counts the program's calls of read, write, pread, pwrite,
// lseek, open, openat, fsync (fdatasync too), syncfs, close, copy_file_range,
// rename (renameat and renameat2 too), unlink (unlinkat too), ftruncate and
// of the locks (fcntl's lock commands, counted as "lock"), and of fopen,
// fwrite and fclose, which qz_doc uses instead, and makes the Nth call of
// one of them fail with a chosen errno. A call counted under another's name
// shares its count: the third rename of a program is its third rename,
// renameat or renameat2, whichever it was. Set in the program's environment:
//   IO_FAULT_CALL   the call to fail, e.g. "write"
//   IO_FAULT_NTH    which of its calls fails, from 1 (0 or unset: none)
//   IO_FAULT_TIMES  how many calls in a row fail from the Nth on (default 1):
//                   a disk error that a retry at once meets again
//   IO_FAULT_ERRNO  EIO, ENOSPC or EACCES (default EIO)
//   IO_FAULT_PATH   only calls on a file whose name ends so are counted;
//                   a call on a descriptor goes by the name the system
//                   gives for the descriptor, a call on a name (open,
//                   unlinkat, ...) by the name as given, relative to its
//                   folder or not, and a rename by the new name
//   IO_FAULT_FILES_ONLY  set to 1: calls on pipes, terminals and other
//                   devices (the console) are not counted. A recoder that
//                   recodes a file in ranges shows their progress on a
//                   timer, so its console calls differ from run to run,
//                   while its calls on files do not
//   IO_FAULT_REPORT a file that receives, at the end of the program, the
//                   count of every call, and at once a line for the fault;
//                   a program that ends without making the Nth call adds
//                   "unreached CALL N", so that a sweep knows it has passed
//                   the last call instead of taking a clean run for a pass
//   IO_FAULT_SIGNAL a signal number: the Nth call is not failed but made
//                   after that signal has been raised, so that a signal
//                   arrives at exactly that moment of the program
//   IO_FAULT_TRACE  a file that receives at once, in the order made, a line
//                   for every counted call: "CALL N NAME", N being that
//                   call's count so far; pread and pwrite add " OFFSET SIZE"
//                   after the name, and a rename has "FROM -> TO" (both as
//                   given) for its name. The line comes before the call is
//                   failed or its signal raised, so that what a handler
//                   does follows it. Names are written as they are.
// A failed call does nothing: it neither reads, writes nor opens; a failed
// close or fclose still closes, as Linux does.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

enum Call { c_read, c_write, c_pread, c_pwrite, c_lseek, c_open, c_openat, c_fsync, c_close,
            c_copy_file_range, c_fopen, c_fwrite, c_fclose, c_rename, c_lock, c_unlink,
            c_ftruncate, c_syncfs, call_count };
const char* const call_names[call_count] = {"read", "write", "pread", "pwrite", "lseek", "open",
                                            "openat", "fsync", "close", "copy_file_range", "fopen",
                                            "fwrite", "fclose", "rename", "lock", "unlink",
                                            "ftruncate", "syncfs"};

struct Real {
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*write)(int, const void*, size_t);
    ssize_t (*pread)(int, void*, size_t, off_t);
    ssize_t (*pwrite)(int, const void*, size_t, off_t);
    off_t (*lseek)(int, off_t, int);
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*fsync)(int);
    int (*close)(int);
    ssize_t (*copy_file_range)(int, off_t*, int, off_t*, size_t, unsigned);
    FILE* (*fopen)(const char*, const char*);
    size_t (*fwrite)(const void*, size_t, size_t, FILE*);
    int (*fclose)(FILE*);
    int (*rename)(const char*, const char*);
    int (*renameat)(int, const char*, int, const char*);
    int (*renameat2)(int, const char*, int, const char*, unsigned);
    int (*fdatasync)(int);
    int (*syncfs)(int);
    int (*unlink)(const char*);
    int (*unlinkat)(int, const char*, int);
    int (*ftruncate)(int, off_t);
    int (*fcntl)(int, int, ...);
    int (*fcntl64)(int, int, ...);
};

Real g_real;
bool g_ready = false;
// The recoders write a large file from several threads.
std::atomic<long> g_counts[call_count];
int g_fail_call = -1;
long g_fail_nth = 0;
long g_fail_times = 1;
int g_errno = EIO;
int g_signal = 0;
const char* g_path_suffix = nullptr;
bool g_files_only = false;
const char* g_report = nullptr;
const char* g_trace = nullptr;
int g_trace_fd = -1; // -2 once the trace file could not be opened
bool g_fired = false;
// Set while a rename hook is in the C library's rename, so that a renameat
// the library might make for it through the hooks is not counted again.
thread_local bool t_in_rename = false;

template <typename F>
void resolve(F& f, const char* name)
{
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void set_up()
{
    if (g_ready)
        return;
    resolve(g_real.read, "read");
    resolve(g_real.write, "write");
    resolve(g_real.pread, "pread");
    resolve(g_real.pwrite, "pwrite");
    resolve(g_real.lseek, "lseek");
    resolve(g_real.open, "open");
    resolve(g_real.openat, "openat");
    resolve(g_real.fsync, "fsync");
    resolve(g_real.close, "close");
    resolve(g_real.copy_file_range, "copy_file_range");
    resolve(g_real.fopen, "fopen");
    resolve(g_real.fwrite, "fwrite");
    resolve(g_real.fclose, "fclose");
    resolve(g_real.rename, "rename");
    resolve(g_real.renameat, "renameat");
    resolve(g_real.renameat2, "renameat2");
    resolve(g_real.fdatasync, "fdatasync");
    resolve(g_real.syncfs, "syncfs");
    resolve(g_real.unlink, "unlink");
    resolve(g_real.unlinkat, "unlinkat");
    resolve(g_real.ftruncate, "ftruncate");
    resolve(g_real.fcntl, "fcntl");
    resolve(g_real.fcntl64, "fcntl64");
    if (const char* call = getenv("IO_FAULT_CALL")) {
        for (int i = 0; i < call_count; ++i)
            if (strcmp(call, call_names[i]) == 0)
                g_fail_call = i;
    }
    if (const char* nth = getenv("IO_FAULT_NTH"))
        g_fail_nth = strtol(nth, nullptr, 10);
    if (const char* times = getenv("IO_FAULT_TIMES"))
        g_fail_times = strtol(times, nullptr, 10);
    if (const char* e = getenv("IO_FAULT_ERRNO")) {
        if (strcmp(e, "ENOSPC") == 0)
            g_errno = ENOSPC;
        else if (strcmp(e, "EACCES") == 0)
            g_errno = EACCES;
    }
    if (const char* sig = getenv("IO_FAULT_SIGNAL"))
        g_signal = static_cast<int>(strtol(sig, nullptr, 10));
    g_path_suffix = getenv("IO_FAULT_PATH");
    const char* files_only = getenv("IO_FAULT_FILES_ONLY");
    g_files_only = files_only && strcmp(files_only, "1") == 0;
    g_report = getenv("IO_FAULT_REPORT");
    g_trace = getenv("IO_FAULT_TRACE");
    g_ready = true;
}

void append_report(const std::string& text)
{
    if (!g_report)
        return;
    int fd = g_real.open(g_report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    g_real.write(fd, text.data(), text.size());
    g_real.close(fd);
}

std::string fd_path(int fd)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "fd " + std::to_string(fd);
}

bool path_counts(const std::string& path)
{
    if (g_files_only && (path.starts_with("pipe:") || path.starts_with("/dev/")))
        return false;
    if (!g_path_suffix)
        return true;
    size_t n = strlen(g_path_suffix);
    return path.size() >= n && path.compare(path.size() - n, n, g_path_suffix) == 0;
}

// What a trace line tells of a call besides its name and count.
struct Detail {
    const char* from = nullptr; // a rename's old name
    bool has_span = false;      // pread and pwrite: where and how much
    off_t offset = 0;
    size_t size = 0;
};

// The trace file, opened on its first line. It is moved to a high
// descriptor, so that the program's own descriptors keep the numbers they
// have without the trace; the real open, fcntl, write and close are used,
// so that the trace itself is never counted.
int trace_fd()
{
    if (g_trace_fd == -1) {
        int fd = g_real.open(g_trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        g_trace_fd = fd < 0 ? -2 : fd;
        if (fd >= 0) {
            int high = g_real.fcntl(fd, F_DUPFD_CLOEXEC, 900);
            if (high >= 0) {
                g_real.close(fd);
                g_trace_fd = high;
            }
        }
    }
    return g_trace_fd;
}

// One trace line, written whole with one write(2), so that lines of
// processes that share the file never mix.
void trace(Call call, long n, const std::string& path, const Detail& detail)
{
    if (!g_trace)
        return;
    int fd = trace_fd();
    if (fd < 0)
        return;
    std::string line = std::string(call_names[call]) + " " + std::to_string(n) + " ";
    if (detail.from)
        line += std::string(detail.from) + " -> " + path;
    else
        line += path;
    if (detail.has_span)
        line += " " + std::to_string(detail.offset) + " " + std::to_string(detail.size);
    line += "\n";
    int saved = errno;
    g_real.write(fd, line.data(), line.size());
    errno = saved;
}

// Counts one call and tells whether it is the one to fail; `path` names the
// file it works on, for the report and the trace.
bool should_fail(Call call, const std::string& path, const Detail& detail = {})
{
    set_up();
    if (!path_counts(path))
        return false;
    long n = ++g_counts[call];
    trace(call, n, path, detail);
    if (call != g_fail_call || n < g_fail_nth || n >= g_fail_nth + g_fail_times)
        return false;
    g_fired = true;
    append_report(std::string(g_signal ? "signal " : "fault ") + call_names[call] + " "
                  + std::to_string(n) + " " + path + "\n");
    if (g_signal) {
        // Sent to the process, as a kill from outside is: a recoder's range
        // threads block signals, and its main thread takes them.
        kill(getpid(), g_signal);
        return false;
    }
    errno = g_errno;
    return true;
}

std::string stream_path(FILE* f)
{
    return f ? fd_path(fileno(f)) : "";
}

__attribute__((destructor)) void write_counts()
{
    set_up();
    std::string text;
    for (int i = 0; i < call_count; ++i)
        text += std::string("count ") + call_names[i] + " " + std::to_string(g_counts[i].load()) + "\n";
    if (g_fail_call >= 0 && g_fail_nth > 0 && !g_fired)
        text += std::string("unreached ") + call_names[g_fail_call] + " " + std::to_string(g_fail_nth) + "\n";
    append_report(text);
}

int take_mode(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

} // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n)
{
    if (should_fail(c_read, fd_path(fd)))
        return -1;
    return g_real.read(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n)
{
    if (should_fail(c_write, fd_path(fd)))
        return -1;
    return g_real.write(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset)
{
    if (should_fail(c_pread, fd_path(fd), {nullptr, true, offset, n}))
        return -1;
    return g_real.pread(fd, buf, n, offset);
}

// The checked forms that _FORTIFY_SOURCE makes of read and pread where the
// buffer's size is known: the C library calls its own read inside them, not
// the hooks, so they are counted here as what they are. A read past the
// buffer ends the program, as the checked form does.
ssize_t __read_chk(int fd, void* buf, size_t n, size_t buffer_size)
{
    if (n > buffer_size)
        abort();
    return read(fd, buf, n);
}

ssize_t __pread_chk(int fd, void* buf, size_t n, off_t offset, size_t buffer_size)
{
    if (n > buffer_size)
        abort();
    return pread(fd, buf, n, offset);
}

ssize_t __pread64_chk(int fd, void* buf, size_t n, off_t offset, size_t buffer_size)
{
    if (n > buffer_size)
        abort();
    return pread(fd, buf, n, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset)
{
    if (should_fail(c_pwrite, fd_path(fd), {nullptr, true, offset, n}))
        return -1;
    return g_real.pwrite(fd, buf, n, offset);
}

off_t lseek(int fd, off_t offset, int whence)
{
    if (should_fail(c_lseek, fd_path(fd)))
        return -1;
    return g_real.lseek(fd, offset, whence);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int mode = take_mode(flags, args);
    va_end(args);
    if (should_fail(c_open, path))
        return -1;
    return g_real.open(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int mode = take_mode(flags, args);
    va_end(args);
    if (should_fail(c_openat, path))
        return -1;
    return g_real.openat(dir, path, flags, mode);
}

int fsync(int fd)
{
    if (should_fail(c_fsync, fd_path(fd)))
        return -1;
    return g_real.fsync(fd);
}

// Counted as fsync: for the program either puts its data on the disk.
int fdatasync(int fd)
{
    if (should_fail(c_fsync, fd_path(fd)))
        return -1;
    return g_real.fdatasync(fd);
}

// The name is that of the file whose file system is synced.
int syncfs(int fd)
{
    if (should_fail(c_syncfs, fd_path(fd)))
        return -1;
    return g_real.syncfs(fd);
}

int ftruncate(int fd, off_t length)
{
    if (should_fail(c_ftruncate, fd_path(fd)))
        return -1;
    return g_real.ftruncate(fd, length);
}

int close(int fd)
{
    if (should_fail(c_close, fd_path(fd))) {
        int saved = errno;
        g_real.close(fd);
        errno = saved;
        return -1;
    }
    return g_real.close(fd);
}

ssize_t copy_file_range(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset, size_t n,
                        unsigned flags)
{
    if (should_fail(c_copy_file_range, fd_path(out_fd)))
        return -1;
    return g_real.copy_file_range(in_fd, in_offset, out_fd, out_offset, n, flags);
}

FILE* fopen(const char* path, const char* mode)
{
    if (should_fail(c_fopen, path))
        return nullptr;
    return g_real.fopen(path, mode);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* f)
{
    if (should_fail(c_fwrite, stream_path(f))) {
        // As after a failed write underneath: the stream's error flag is set
        // (glibc's _IO_ERR_SEEN), so that ferror() tells.
        f->_flags |= 0x20;
        return 0;
    }
    return g_real.fwrite(data, size, count, f);
}

int fclose(FILE* f)
{
    if (should_fail(c_fclose, stream_path(f))) {
        int saved = errno;
        g_real.fclose(f);
        errno = saved;
        return EOF;
    }
    return g_real.fclose(f);
}

int rename(const char* from, const char* to)
{
    if (t_in_rename)
        return g_real.rename(from, to);
    if (should_fail(c_rename, to, {from}))
        return -1;
    t_in_rename = true;
    int result = g_real.rename(from, to);
    t_in_rename = false;
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    if (t_in_rename)
        return g_real.renameat(from_dir, from, to_dir, to);
    if (should_fail(c_rename, to, {from}))
        return -1;
    t_in_rename = true;
    int result = g_real.renameat(from_dir, from, to_dir, to);
    t_in_rename = false;
    return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    set_up();
    // A C library without it: as the call itself answers there.
    if (!g_real.renameat2) {
        errno = ENOSYS;
        return -1;
    }
    if (t_in_rename)
        return g_real.renameat2(from_dir, from, to_dir, to, flags);
    if (should_fail(c_rename, to, {from}))
        return -1;
    t_in_rename = true;
    int result = g_real.renameat2(from_dir, from, to_dir, to, flags);
    t_in_rename = false;
    return result;
}

int unlink(const char* path)
{
    if (should_fail(c_unlink, path))
        return -1;
    return g_real.unlink(path);
}

// A folder removed with AT_REMOVEDIR is counted as an unlink as well.
int unlinkat(int dir, const char* path, int flags)
{
    if (should_fail(c_unlink, path))
        return -1;
    return g_real.unlinkat(dir, path, flags);
}

} // extern "C"

namespace {

bool is_lock_command(int cmd)
{
    return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW;
}

// fcntl passes its third argument on as the pointer or number it is.
int call_fcntl(int (*real)(int, int, ...), int fd, int cmd, void* arg)
{
    if (is_lock_command(cmd) && should_fail(c_lock, fd_path(fd)))
        return -1;
    return real(fd, cmd, arg);
}

} // namespace

extern "C" {

int fcntl(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    set_up();
    return call_fcntl(g_real.fcntl, fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    set_up();
    return call_fcntl(g_real.fcntl64 ? g_real.fcntl64 : g_real.fcntl, fd, cmd, arg);
}

} // extern "C"
