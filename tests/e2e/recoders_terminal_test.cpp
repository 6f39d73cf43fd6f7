// A recoder on a terminal: keys are read one at a time without echo, the
// line is cleared with the terminal's own sequence, and the terminal's modes
// are as before when the program ends.
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads from the terminal's master side until `until` has appeared or the
// program has closed its side.
void read_until(int master, std::string& into, const std::string& until)
{
    for (int i = 0; i < 1000 && into.find(until) == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return;
        into.append(buf, static_cast<size_t>(n));
    }
}

} // namespace

TEST(RecoderTerminal, AnswersWithoutEnterAndRestoresTheTerminal)
{
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), "97 98\r\n");
    std::string table(32, '\0');
    table[0] = 0x30;
    write_file(dir.file("V.DBF"), table);

    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        close(master);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        setenv("TERM", "xterm", 1);
        std::string program = program_path("sorvel");
        execl(program.c_str(), program.c_str(), "T", "V", static_cast<char*>(nullptr));
        _exit(127);
    }

    std::string output;
    read_until(master, output, "(T/N) >");
    // Not a key of the question: ignored, and not echoed.
    ASSERT_EQ(write(master, "xN", 2), 2);
    read_until(master, output, "\x1B[K\r\x1B[K");
    int status = 0;
    waitpid(pid, &status, 0);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    close(master);
    close(slave);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_BYTES("V.DBF - tai tikrai .DBF failas ?  (T/N) >" + std::string(35, '\b') + "\x1B[K\r\x1B[K",
                 output.substr(output.find("V.DBF")));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}
