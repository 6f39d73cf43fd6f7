/*
 * Gives the fuzz targets files on disk and standard streams that cannot stall them. Paths come
 * from one lazily made folder whose name is kept for the life of the process, so a later input
 * reusing a name overwrites the earlier file. Failures of the set-up calls end in fuzz_fail, which
 * aborts, so callers get no error codes to check.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Empty until the first fuzz_file call, which also registers the removal.
std::string g_folder;

void remove_folder()
{
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

} // namespace

std::string fuzz_file(const std::string& name)
{
    if (g_folder.empty()) {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ltu_fuzz.XXXXXX";
        // mkdtemp replaces the X's inside tmpl itself, hence the writable string.
        if (!mkdtemp(tmpl.data()))
            fuzz_fail("cannot make a temporary folder");
        g_folder = tmpl;
        std::atexit(remove_folder);
    }
    return g_folder + "/" + name;
}

void write_fuzz_file(const std::string& path, const std::uint8_t* data, std::size_t size,
                     std::size_t extra)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fuzz_fail("cannot create a file of the input");
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done.
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            fuzz_fail("cannot write a file of the input");
        done += static_cast<std::size_t>(n);
    }
    // With size 3 and extra 5 the file becomes 8 bytes long, the last five reading as zeros.
    if (extra > 0 && ftruncate(fd, static_cast<off_t>(size + extra)) != 0)
        fuzz_fail("cannot extend a file of the input");
    close(fd);
}

std::string read_fuzz_file(const std::string& path)
{
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fuzz_fail("cannot read back a file");
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

void discard_standard_output()
{
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        fuzz_fail("cannot discard standard output");
    close(null);
}

void prepare_answer(bool yes)
{
    int p[2];
    if (pipe(p) != 0)
        fuzz_fail("cannot make a pipe");
    if (yes && write(p[1], "T", 1) != 1)
        fuzz_fail("cannot write the answer");
    // Without this close a reader would block after the answer instead of seeing the end of input.
    close(p[1]);
    // Replaces the previous pipe, dropping an answer left unread.
    if (dup2(p[0], STDIN_FILENO) < 0)
        fuzz_fail("cannot set standard input");
    close(p[0]);
}

// libFuzzer calls this once, before the first input: the console of the code
// under test neither fills a terminal nor blocks from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    discard_standard_output();
    return 0;
}

void fuzz_fail(const char* what)
{
    std::fprintf(stderr, "fuzz target: %s\n", what);
    // abort skips the atexit handlers, so the folder stays behind with the failing files.
    std::abort();
}
