// Ctrl-C while a recoder copies: "^C", a line end, status 255, and the
// output that the copy had begun is gone.
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(RecoderInterrupt, CtrlCDuringTheCopyDeletesThePartialOutput)
{
    ScopedTempDir dir;
    // Folder paths long enough that the lines naming the code table and the
    // input overfill a one-page pipe: the program then blocks in the write
    // just before the copy begins, and the signal reaches it there for
    // certain.
    std::string folder;
    for (int i = 0; i < 19; ++i) {
        folder += std::string(200, static_cast<char>('a' + i)) + "/";
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    }
    const std::string input = folder + "IN.DBF";
    const std::string table = folder + "T.COD";
    write_file(dir.file(table), "97 98\r\n");
    // A table the program recognises, so that no question comes before the
    // copy: version 3, no records, the descriptors' terminator, then 3 MiB.
    std::string table_bytes(32, '\0');
    table_bytes[0] = 3;
    table_bytes[8] = 33;
    table_bytes[10] = 1;
    table_bytes += '\r' + std::string(3 << 20, 'a');
    write_file(dir.file(input), table_bytes);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        std::string program = program_path("sorvel");
        execl(program.c_str(), program.c_str(), table.c_str(), input.c_str(), "OUT.DBF", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);

    // Polled for up to a minute: a busy machine may take long to start it.
    int queued = 0;
    for (int i = 0; i < 12000 && queued < 3000; ++i) {
        usleep(5000);
        ioctl(out[0], FIONREAD, &queued);
    }
    // The title comes alone; the next write holds both long lines, more
    // than the pipe takes: once it has begun, the program is blocked in it.
    ASSERT_GE(queued, 3000) << "the program never filled its output pipe";
    kill(pid, SIGINT);

    std::string output;
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_TRUE(output.ends_with("IN.DBF->OUT.DBF^C\r\n")) << escape_bytes(output);
    EXPECT_FALSE(file_exists(dir.file("OUT.DBF")));
    EXPECT_EQ(read_file(dir.file(input)), table_bytes);
    // Nor is its temporary copy left behind.
    EXPECT_EQ(folder_entries(dir.file(folder)), (std::vector<std::string>{"IN.DBF", "T.COD"}));
}
