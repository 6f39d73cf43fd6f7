// The benchmark's cold start: writes each named file's dirty pages to the
// disk (fsync) and then has the kernel drop its pages from the page cache
// (posix_fadvise POSIX_FADV_DONTNEED), so that the next run reads it from
// the disk. Pages still dirty are not dropped, hence the fsync first.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: drop_cache <file>...\n");
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
            std::fprintf(stderr, "drop_cache: cannot drop %s from the page cache\n", argv[i]);
            status = 1;
        }
        if (fd >= 0)
            close(fd);
    }
    return status;
}
