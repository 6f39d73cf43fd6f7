// The benchmark's busy machine: another program writing on the same disk.
// Rewrites an existing file over and over, 1 MiB at a time, at a steady
// rate, and never syncs: its pages are dirty in the page cache until the
// kernel writes them back, as a database or a build beside the recoders
// would leave them. Runs until it is killed.
//
//   busy_writer <file> <MiB per second>
#include "bench_data.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    std::uint64_t rate = 0;
    if (argc != 3 || !bench::parse_count(argv[2], rate) || rate == 0) {
        std::fprintf(stderr, "usage: busy_writer <file> <MiB per second>\n");
        return 1;
    }
    constexpr std::size_t block = 1 << 20;
    const int fd = open(argv[1], O_WRONLY | O_CLOEXEC);
    const off_t size = fd < 0 ? 0 : lseek(fd, 0, SEEK_END) / static_cast<off_t>(block) * static_cast<off_t>(block);
    if (size <= 0) {
        std::fprintf(stderr, "busy_writer: cannot write %s (it must hold at least 1 MiB)\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes(block);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long step = static_cast<long>(1000000000 / rate);
    for (std::uint64_t n = 0;; ++n) {
        // A new byte each round, so that every write changes the page.
        std::fill(bytes.begin(), bytes.end(), static_cast<unsigned char>(n));
        const off_t at = static_cast<off_t>(n * block) % size;
        if (pwrite(fd, bytes.data(), block, at) != static_cast<ssize_t>(block)) {
            std::fprintf(stderr, "busy_writer: cannot write %s\n", argv[1]);
            return 1;
        }
        next.tv_nsec += step;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
