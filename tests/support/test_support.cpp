/*
 * Gives tests a throwaway folder, whole-file reading and writing, and a way to run a built program
 * to its end. WorkFolder::run fills a RunSpec for its folder, and run_program forks, connects
 * three pipes, feeds the input and gathers both outputs in one poll loop, then collects the exit
 * status. escape_bytes and bytes_equal turn a byte mismatch into a readable message. run_program
 * leaves SIGPIPE ignored in the calling process.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

ScopedTempDir::ScopedTempDir()
{
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ltu_test.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy that ends in a null
    // byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

ScopedTempDir::~ScopedTempDir()
{
    std::error_code ec;
    // Files made read-only by a test must still go.
    for (auto& e : std::filesystem::recursive_directory_iterator(m_path, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string ScopedTempDir::file(const std::string& name) const
{
    return m_path + "/" + name;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened reads as an empty string; file_exists() tells a missing file from
// an empty one.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> folder_entries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting lets a test compare the list directly. A folder that
    // cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

bool file_exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::string program_path(const std::string& name)
{
    const char* dir = getenv("BIN_DIR");
    return std::string(dir ? dir : DEFAULT_BIN_DIR) + "/" + name;
}

std::string source_path(const std::string& rel)
{
    const char* dir = getenv("SOURCE_DIR");
    return std::string(dir ? dir : DEFAULT_SOURCE_DIR) + "/" + rel;
}

namespace {

// Does a single read and appends nothing at end of file or on error; run_program takes an
// unchanged length as the end of that stream.
void drain(int fd, std::string& into)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
}

} // namespace

// Throws when a pipe or the fork fails. Failures in the child come back as its exit status
// instead: 126 when cwd cannot be entered, 125 when the user cannot be changed, 127 when the
// program cannot be run.
RunResult run_program(const RunSpec& spec)
{
    // The unprivileged user may not reach the build folder (a checkout in a
    // private home): it runs a copy of the program from a folder of its own.
    std::optional<ScopedTempDir> reachable;
    std::string program = spec.program;
    // Changing user takes root's rights, so for any other caller both settings have no effect and
    // the program runs as that caller.
    const bool drop_root = (spec.unprivileged || spec.user >= 0) && geteuid() == 0;
    const auto uid = static_cast<uid_t>(spec.user >= 0 ? spec.user : 65534);
    if (drop_root) {
        namespace fs = std::filesystem;
        reachable.emplace();
        program = reachable->file(fs::path(spec.program).filename());
        fs::copy_file(spec.program, program);
        // mkdtemp creates the folder for its owner alone; without wider modes the other user could
        // neither enter it nor run the copy.
        fs::permissions(reachable->path(), fs::perms(0755));
        fs::permissions(program, fs::perms(0755));
    }
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // The originals close themselves at exec, while the copies made by dup2 stay open. Without
    // that, the program would hold the write end of its own input and never see it end.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0)
            _exit(126);
        if (spec.file_size_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(spec.file_size_limit), static_cast<rlim_t>(spec.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // The groups and the group id must go first, because after setuid the process no longer
        // has the right to change them.
        if (drop_root) {
            // Root may write any file: the program runs as nobody (or the
            // user asked for), so that a read-only file really is read-only
            // to it.
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
                _exit(125);
        }
        for (const auto& e : spec.env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        std::string arg0 = spec.argv0.empty() ? program : spec.argv0;
        argv.push_back(arg0.data());
        // execv wants writable strings, so the arguments are copied; args must not change once
        // argv points into it.
        std::vector<std::string> args = spec.args;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // An ignored signal stays ignored across exec, and an earlier run has left SIGPIPE ignored
        // in this process. The reset gives the program the usual behaviour.
        signal(SIGPIPE, SIG_DFL);
        execv(program.c_str(), argv.data());
        // _exit leaves without running the exit handlers or flushing the stream buffers that the
        // child inherited from the test.
        _exit(127);
    }
    // The parent must give up its copies of the write ends, or reading the outputs would never
    // reach their end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A program may quit without reading all its input; the write then fails with EPIPE instead of
    // killing the test.
    signal(SIGPIPE, SIG_IGN);

    RunResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (spec.stdin_bytes.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    // Runs until both outputs are closed, not until the program exits: a background process that
    // inherited one of them keeps the loop waiting.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (out_i >= 0 && fds[out_i].revents) {
            size_t before = result.out.size();
            drain(out_pipe[0], result.out);
            if (result.out.size() == before)
                out_open = false;
        }
        if (err_i >= 0 && fds[err_i].revents) {
            size_t before = result.err.size();
            drain(err_pipe[0], result.err);
            if (result.err.size() == before)
                err_open = false;
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = write(in_fd, spec.stdin_bytes.data() + written, spec.stdin_bytes.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            // A failed write ends only the feeding; output is still gathered. Closing after the
            // last byte lets the program see the end of its input.
            if (w < 0 || written == spec.stdin_bytes.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // An exit status of 3 is returned as 3, and death by SIGKILL, signal 9, as 137. A program that
    // itself exits with 137 looks the same.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::string WorkFolder::file(const std::string& name) const
{
    return read_file(dir.file(name));
}

void WorkFolder::put(const std::string& name, const std::string& bytes) const
{
    write_file(dir.file(name), bytes);
}

// keys is the whole standard input, which ends after its last byte. Settings not passed here keep
// the defaults of RunSpec.
RunResult WorkFolder::run(const std::string& program, std::vector<std::string> args, std::string keys,
                          long file_size_limit) const
{
    RunSpec spec;
    spec.program = program_path(program);
    spec.args = std::move(args);
    spec.stdin_bytes = std::move(keys);
    spec.cwd = dir.path();
    spec.file_size_limit = file_size_limit;
    return run_program(spec);
}

std::string escape_bytes(const std::string& bytes)
{
    std::string s;
    for (const char byte : bytes) {
        // Without the cast, a byte above 0x7F could be negative where char is signed, and would
        // not print as two hex digits.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r') s += "\\r";
        else if (c == '\n') s += "\\n";
        else if (c == '\b') s += "\\b";
        else if (c == '\\') s += "\\\\";
        else if (c >= 32 && c < 127) s += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

::testing::AssertionResult bytes_equal(const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    // When one string begins with the other, i stops at the shorter length: "abc" against "abcd"
    // differ at offset 3.
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
        ++i;
    // The excerpt starts up to 40 bytes before the difference and spans at most 120: a difference
    // at offset 100 shows bytes 60 to 179 of each string.
    size_t from = i > 40 ? i - 40 : 0;
    auto around = [&](const std::string& s) {
        return escape_bytes(s.substr(std::min(from, s.size()), 120));
    };
    return ::testing::AssertionFailure()
        << "bytes differ at offset " << i << " (expected " << expected.size()
        << " bytes, got " << actual.size() << ")\n  expected: ..." << around(expected)
        << "\n  actual:   ..." << around(actual);
}
