#include "console.h"

#include "test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

// What a child process wrote to standard output before it ended, and its
// exit status (-1 when it did not exit).
struct Ended {
    std::string out;
    int status = -1;
    int signal = 0; // the signal that ended it, if one did
};

Ended run_in_child(const std::function<void()>& body)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        body();
        _exit(99); // the body was to end the program itself
    }
    close(pipe_fds[1]);
    Ended ended;
    char buf[256];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
        ended.out.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int wait_status = 0;
    if (waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
        ended.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        ended.signal = WTERMSIG(wait_status);
    return ended;
}

// A full screen's close for the test: it says so on standard output at
// once, as the real one gives the terminal back, and then exits with status
// 7 when it is called a second time.
void close_test_screen()
{
    static int calls = 0;
    if (++calls > 1)
        _exit(7);
    const ssize_t written = write(STDOUT_FILENO, "[screen closed]", 15);
    (void)written;
}

} // namespace

TEST(ConsoleExit, ClosesAnOpenFullScreenBeforeTheLastLinesAreWritten)
{
    const Ended ended = run_in_child([] {
        console_set_screen_closer(close_test_screen);
        console_write("the last line");
        console_line_end();
        console_exit(3);
    });
    EXPECT_BYTES("[screen closed]the last line\r\n", ended.out);
    EXPECT_EQ(ended.status, 3);
}

TEST(ConsoleExit, LeavesAFullScreenThatHasClosedAlone)
{
    const Ended ended = run_in_child([] {
        console_set_screen_closer(close_test_screen);
        console_set_screen_closer(nullptr);
        console_write("done");
        console_exit(0);
    });
    EXPECT_BYTES("done", ended.out);
    EXPECT_EQ(ended.status, 0);
}

// While signals are held, one sent from outside waits, even a fault's
// (SIGILL by kill); the program's own fault (raised within it) ends it at
// once. Either way the screen's restore bytes are written first, and the
// signal's own default ends the program.
TEST(ConsoleSignals, HoldsWhatIsSentFromOutsideButNotTheProgramsOwnFault)
{
    struct Case {
        const char* what;
        int sig;
        bool from_outside;
        std::string out;
    } cases[] = {
        {"SIGILL sent from outside", SIGILL, true, "[held][restored]"},
        {"SIGPWR sent from outside", SIGPWR, true, "[held][restored]"},
        {"a real-time signal", SIGRTMIN + 1, true, "[held][restored]"},
        {"SIGILL of the program's own", SIGILL, false, "[restored]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ended ended = run_in_child([&c] {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            console_open(KeyInput::line);
            console_set_screen_restore("[restored]", nullptr);
            console_hold_signals();
            if (c.from_outside)
                kill(getpid(), c.sig);
            else
                raise(c.sig);
            const ssize_t written = write(STDOUT_FILENO, "[held]", 6);
            (void)written;
            console_release_signals();
        });
        EXPECT_BYTES(c.out, ended.out);
        EXPECT_EQ(ended.signal, c.sig);
    }
}

// A write beyond the size limit fails with its error instead of ending the
// program by SIGXFSZ.
TEST(ConsoleSignals, AFileAtTheSizeLimitFailsTheWriteNotTheProgram)
{
    const Ended ended = run_in_child([] {
        console_open(KeyInput::line);
        const rlimit small{0, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &small);
        std::FILE* file = std::tmpfile();
        const int fd = file ? fileno(file) : -1;
        const bool failed = write(fd, "x", 1) < 0 && errno == EFBIG;
        const ssize_t written = write(STDOUT_FILENO, failed ? "EFBIG" : "other", 5);
        (void)written;
        _exit(0);
    });
    EXPECT_BYTES("EFBIG", ended.out);
    EXPECT_EQ(ended.status, 0);
}
