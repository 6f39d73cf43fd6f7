#include "console.h"

#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// What a child process wrote to standard output before it ended, and its
// exit status (-1 when it did not exit).
struct Ended {
    std::string out;
    int status = -1;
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
