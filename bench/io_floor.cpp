// The benchmark's I/O floors: each reads files and writes the same bytes
// back in place in blocks through a page-aligned buffer, changing nothing.
// No recoder of a file in place can be faster than the floor that makes its
// writes as durable as the recoder does, on the same machine.
//
//   io_floor [--durable | --journal | --syncfs] [--block KiB] <file>...
//
// Without a mode (the floor of the first reports): the bytes go back into
// the page cache and nothing waits for the disk. --durable: then one
// fdatasync of each file, the least a change in place that survives a power
// cut must wait for. --journal: the old bytes of each 8 MiB stretch go first
// into a side file beside the file (.io_floor~NAME.journal, room taken for
// the whole file at the start) and are fdatasync'd, then the stretch goes
// back, and the file is fdatasync'd once at the end; the side file is then
// removed and the folder synced: what a record that keeps whole old bytes
// costs. --syncfs: every file written back, then one syncfs of their file
// system, the floor of a folder of files. Blocks of 1024 KiB unless --block
// names another multiple of 4.
#include "bench_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum class Mode { cached, durable, journal, syncfs };

constexpr std::uint64_t stretch = std::uint64_t{8} << 20;

struct Floor {
    Mode mode = Mode::cached;
    std::size_t block = 1024 * 1024;
    unsigned char* buffer = nullptr; // a stretch for --journal, else a block
};

bool fail(const char* what, const char* path)
{
    std::fprintf(stderr, "io_floor: %s %s\n", what, path);
    return false;
}

// Reads [offset, offset + size) of `fd` into the buffer, block by block:
// the bytes read, -1 on an error.
ssize_t read_span(const Floor& floor, int fd, off_t offset, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = std::min(floor.block, size - done);
        const ssize_t got = pread(fd, floor.buffer + done, n, offset + static_cast<off_t>(done));
        if (got < 0)
            return -1;
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < n)
            break;
    }
    return static_cast<ssize_t>(done);
}

bool write_span(const Floor& floor, int fd, off_t offset, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(floor.block, size - done);
        if (pwrite(fd, floor.buffer + done, n, offset + static_cast<off_t>(done)) != static_cast<ssize_t>(n))
            return false;
        done += n;
    }
    return true;
}

// The side file of --journal: beside the file, in its folder.
std::string journal_path(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + ".io_floor~" + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".journal";
}

bool sync_folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

bool rewrite_journaled(const Floor& floor, int fd, const char* path)
{
    const std::string side = journal_path(path);
    const int journal = open(side.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (journal < 0)
        return fail("cannot make the side file of", path);
    const off_t size = lseek(fd, 0, SEEK_END);
    bool ok = size >= 0 && (size == 0 || posix_fallocate(journal, 0, size) == 0);
    for (off_t offset = 0; ok && offset < size;) {
        const ssize_t n = read_span(floor, fd, offset, static_cast<std::size_t>(stretch));
        ok = n > 0 && write_span(floor, journal, offset, static_cast<std::size_t>(n)) && fdatasync(journal) == 0
             && write_span(floor, fd, offset, static_cast<std::size_t>(n));
        offset += n;
    }
    ok = ok && fdatasync(fd) == 0;
    close(journal);
    ok = unlink(side.c_str()) == 0 && ok && sync_folder_of(path);
    return ok || fail("I/O error on", path);
}

bool rewrite(const Floor& floor, const char* path, int& last_fd)
{
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open", path);
    bool ok = true;
    if (floor.mode == Mode::journal) {
        ok = rewrite_journaled(floor, fd, path);
    } else {
        for (off_t offset = 0;;) {
            const ssize_t n = pread(fd, floor.buffer, floor.block, offset);
            if (n < 0 || (n > 0 && pwrite(fd, floor.buffer, static_cast<std::size_t>(n), offset) != n)) {
                ok = fail("I/O error on", path);
                break;
            }
            if (n == 0)
                break;
            offset += n;
        }
        if (ok && floor.mode == Mode::durable && fdatasync(fd) != 0)
            ok = fail("cannot sync", path);
    }
    // --syncfs keeps the last file open for the one syncfs at the end.
    if (floor.mode == Mode::syncfs && ok) {
        if (last_fd >= 0)
            close(last_fd);
        last_fd = fd;
        return true;
    }
    return close(fd) == 0 && ok;
}

int usage()
{
    std::fprintf(stderr, "usage: io_floor [--durable | --journal | --syncfs] [--block KiB, a multiple of 4; 1024] "
                         "<file>...\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Floor floor;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string_view option = argv[i];
        std::uint64_t kib = 0;
        if (option == "--durable" && floor.mode == Mode::cached)
            floor.mode = Mode::durable;
        else if (option == "--journal" && floor.mode == Mode::cached)
            floor.mode = Mode::journal;
        else if (option == "--syncfs" && floor.mode == Mode::cached)
            floor.mode = Mode::syncfs;
        else if (option == "--block" && i + 1 < argc && bench::parse_count(argv[i + 1], kib) && kib != 0
                 && kib % 4 == 0)
            floor.block = kib * 1024, ++i;
        else
            return usage();
    }
    if (i == argc)
        return usage();
    const std::size_t buffer_size = floor.mode == Mode::journal ? std::max<std::size_t>(stretch, floor.block)
                                                                : floor.block;
    floor.buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, buffer_size));
    if (floor.buffer == nullptr)
        return usage();
    bool ok = true;
    int last_fd = -1;
    for (; i < argc; ++i)
        ok = rewrite(floor, argv[i], last_fd) && ok;
    if (last_fd >= 0) {
        if (syncfs(last_fd) != 0)
            ok = fail("cannot sync the file system of", argv[argc - 1]);
        close(last_fd);
    }
    std::free(floor.buffer);
    return ok ? 0 : 1;
}
