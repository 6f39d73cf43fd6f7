// A recoder on a terminal: keys are read one at a time without echo, the
// line is cleared with the terminal's own sequence, and the terminal's modes
// are as before when the program ends.
#include "terminal_program.h"
#include "test_support.h"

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
