// The benchmark's I/O floor: reads a file and writes the same bytes back in
// place in 1 MiB blocks through a page-aligned buffer, changing nothing. No
// recoder of a file in place can be faster than this on the same machine.
#include "bench_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::uint64_t kib = 1024;
    if ((argc != 2 && argc != 3) || (argc == 3 && (!bench::parse_count(argv[2], kib) || kib == 0 || kib % 4 != 0))) {
        std::fprintf(stderr, "usage: io_floor <file> [block KiB, a multiple of 4; 1024]\n");
        return 1;
    }
    const std::size_t block = kib * 1024;
    int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, block));
    if (fd < 0 || buffer == nullptr) {
        std::fprintf(stderr, "io_floor: cannot open %s\n", argv[1]);
        return 1;
    }
    for (off_t offset = 0;;) {
        ssize_t n = pread(fd, buffer, block, offset);
        if (n < 0 || (n > 0 && pwrite(fd, buffer, static_cast<std::size_t>(n), offset) != n)) {
            std::fprintf(stderr, "io_floor: I/O error on %s\n", argv[1]);
            return 1;
        }
        if (n == 0)
            break;
        offset += n;
    }
    std::free(buffer);
    return close(fd) == 0 ? 0 : 1;
}
