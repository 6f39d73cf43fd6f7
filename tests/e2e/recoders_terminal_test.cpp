// A recoder on a terminal: keys are read one at a time without echo, the
// line is cleared with the terminal's own sequence, the question takes only
// its own keys (escape sequences whole) and is written again after a stop,
// and the terminal's modes are as before when the program ends.
#include "recoder_files.h"
#include "terminal_program.h"
#include "test_support.h"

#include <signal.h>

#include <fstream>

namespace {

const std::string dbf_question = " - tai tikrai .DBF failas ?  (T/N) >";
const std::string erased = std::string(35, '\b') + "\x1B[K";
// A table of 77 bytes: the percent display shows no value but 0.
const std::string recoded_line = "   0%\b\b\b\b    \r\n";
const std::string declined_line = "\r\x1B[K";

// A table the question is asked for (version 0x30), and as T leaves it.
std::string doubtful_table(bool recoded = false)
{
    std::string t = make_dbf(1, 1, 10, recoded);
    t[0] = 0x30;
    return t;
}

// True while the process is stopped (state T in /proc).
bool is_stopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

} // namespace

TEST(RecoderTerminal, AnswersWithoutEnterAndRestoresTheTerminal)
{
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), "97 98\r\n");
    std::string table(32, '\0');
    table[0] = 0x30;
    write_file(dir.file("V.DBF"), table);

    TerminalProgram sorvel(program_path("sorvel"), {"T", "V"}, dir.path(), {"TERM=xterm"});
    ASSERT_TRUE(sorvel.wait_for("(T/N) >"));
    // Not a key of the question: ignored, and not echoed.
    sorvel.send("xN");
    const int status = sorvel.wait();
    const std::string& output = sorvel.out;

    EXPECT_EQ(status, 0);
    EXPECT_BYTES("V.DBF - tai tikrai .DBF failas ?  (T/N) >" + std::string(35, '\b') + "\x1B[K\r\x1B[K",
                 output.substr(output.find("V.DBF")));
    EXPECT_TRUE(sorvel.modes_kept());
}

TEST(RecoderTerminal, OnlyItsOwnKeysAnswerTheQuestion)
{
    struct Case {
        const char* what;
        std::string keys;
        bool yes;
    } cases[] = {
        {"T", "T", true},
        {"t", "t", true},
        {"N", "N", false},
        {"n", "n", false},
        {"a lone Esc", "\x1B", false},
        {"Ctrl-D, the end of input", "\x04", false},
        {"y and Enter are no answer", "y\r\nxT", true},
        {"y and Enter are no answer", "y\rN", false},
        // An escape sequence is read whole: neither its Esc nor its tail answers.
        {"an arrow (CSI)", "\x1B[AT", true},
        {"an arrow (SS3)", "\x1BOAT", true},
        {"a function key", "\x1B[15~T", true},
        {"Alt and t", "\x1BtN", false},
        {"Alt and n", "\x1BnT", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_file(dir.file("T.COD"), shift_table());
        write_file(dir.file("V.DBF"), doubtful_table());
        TerminalSetup setup;
        setup.raw_output = true;
        TerminalProgram p(program_path("sorvel"), {"T", "V"}, dir.path(), {"TERM=xterm"}, setup);
        ASSERT_TRUE(p.wait_for("(T/N) >"));
        p.send(c.keys);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_BYTES("V.DBF" + dbf_question + erased + (c.yes ? recoded_line : declined_line),
                     p.out.substr(p.out.find("V.DBF")));
        EXPECT_EQ(read_file(dir.file("V.DBF")), doubtful_table(c.yes));
        EXPECT_TRUE(p.modes_kept());
    }
}

TEST(RecoderTerminal, TheQuestionIsWrittenAgainAfterAStop)
{
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), shift_table());
    write_file(dir.file("V.DBF"), doubtful_table());
    TerminalSetup setup;
    setup.raw_output = true;
    // A shell with job control (on its standard error, the terminal) runs
    // sorvel as its foreground job, so that Ctrl-Z stops it; `fg` then goes
    // on with it, as a user types it, and writes the job's command line.
    TerminalSetup shell_setup = setup;
    shell_setup.errors_too = true;
    TerminalProgram p("/bin/bash", {"-c", "set -m; \"$0\" T V; fg", program_path("sorvel")}, dir.path(),
                      {"TERM=xterm"}, shell_setup);
    ASSERT_TRUE(p.wait_for("V.DBF" + dbf_question));
    p.send("\x1A");
    // The line and the question again, over the line the cursor is on.
    ASSERT_TRUE(p.wait_for("\"$0\" T V\n\r\x1B[KV.DBF" + dbf_question)) << escape_bytes(p.out);
    p.send("T");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(p.out.ends_with("\"$0\" T V\n\r\x1B[KV.DBF" + dbf_question + erased + recoded_line))
        << escape_bytes(p.out);
    EXPECT_EQ(read_file(dir.file("V.DBF")), doubtful_table(true));
    EXPECT_TRUE(p.modes_kept());

    // A stop the program cannot catch (SIGSTOP) is followed the same way.
    write_file(dir.file("V.DBF"), doubtful_table());
    TerminalProgram q(program_path("sorvel"), {"T", "V"}, dir.path(), {"TERM=xterm"}, setup);
    ASSERT_TRUE(q.wait_for("(T/N) >"));
    q.signal(SIGSTOP);
    ASSERT_TRUE(q.wait_until([&q] { return is_stopped(q.pid()); }));
    q.signal(SIGCONT);
    ASSERT_TRUE(q.wait_for(dbf_question + "\r\x1B[KV.DBF" + dbf_question));
    q.send("N");
    EXPECT_EQ(q.wait(), 0);
    EXPECT_BYTES("V.DBF" + dbf_question + "\r\x1B[KV.DBF" + dbf_question + erased + declined_line,
                 q.out.substr(q.out.find("V.DBF")));
    EXPECT_EQ(read_file(dir.file("V.DBF")), doubtful_table());
    EXPECT_TRUE(q.modes_kept());
}

TEST(RecoderTerminal, WithTheOutputInALogTheQuestionOnStandardErrorIsWrittenAgainAfterAStop)
{
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), shift_table());
    write_file(dir.file("V.DBF"), doubtful_table());
    TerminalSetup setup;
    setup.errors_too = true;
    setup.raw_output = true;
    TerminalProgram p("/bin/sh", {"-c", "exec \"$0\" T V >log", program_path("sorvel")}, dir.path(),
                      {"TERM=xterm"}, setup);
    ASSERT_TRUE(p.wait_for("V.DBF" + dbf_question));
    p.signal(SIGSTOP);
    ASSERT_TRUE(p.wait_until([&p] { return is_stopped(p.pid()); }));
    p.signal(SIGCONT);
    ASSERT_TRUE(p.wait_for("\rV.DBF" + dbf_question));
    p.send("\x1B");
    EXPECT_EQ(p.wait(), 0);
    // The terminal gets the question twice and the answer; the log once.
    EXPECT_BYTES("V.DBF" + dbf_question + "\rV.DBF" + dbf_question + "N\n", p.out);
    const std::string log = read_file(dir.file("log"));
    EXPECT_TRUE(log.ends_with("V.DBF" + dbf_question + std::string(35, '\b') + "\r")) << escape_bytes(log);
    EXPECT_EQ(read_file(dir.file("V.DBF")), doubtful_table());
}

// Words typed on the terminal before the question shows (meant for the
// shell after the run) never answer it: the question drops them, and only
// the key pressed after it counts. A shell starts the recoder only once the
// words are typed (when the file "go" is there), so they surely come before
// the question.
TEST(RecoderTerminal, TypeAheadNeverAnswersTheQuestion)
{
    for (const std::string typed : {"exit\r", "cat X.DBF | wc\r", "ttt"}) {
        SCOPED_TRACE(typed);
        ScopedTempDir dir;
        write_file(dir.file("T.COD"), shift_table());
        write_file(dir.file("V.DBF"), doubtful_table());
        TerminalSetup setup;
        setup.raw_output = true;
        const std::string wait_for_go = "until [ -e go ]; do sleep 0.05; done; exec \"$0\" \"$@\"";
        TerminalProgram p("/bin/sh", {"-c", wait_for_go, program_path("sorvel"), "T", "V"}, dir.path(),
                          {"TERM=xterm"}, setup);
        p.send(typed);
        write_file(dir.file("go"), "");
        ASSERT_TRUE(p.wait_for("(T/N) >")) << escape_bytes(p.out);
        p.send("n");
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(p.out.substr(p.out.find("V.DBF")), "V.DBF" + dbf_question + erased + declined_line);
        EXPECT_EQ(read_file(dir.file("V.DBF")), doubtful_table());
        EXPECT_TRUE(p.modes_kept());
    }
}
