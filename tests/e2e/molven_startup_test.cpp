// molven's start-up: the title line, then the one console line of every
// failure before the menu, with its exit status. Standard input is a pipe
// here, so a file that loads reaches the terminal check.
#include "test_support.h"

#include <sys/stat.h>

namespace {

// Runs the built program once for each row of a table and compares all it prints, byte for byte,
// with the title and the row's text. Each row gets its own temporary folder, filled from the row
// before the program starts there. Rows whose file loads end at the terminal check, so they too
// expect a failure status.
const std::string title = "MOLVEN - printer commands from a .KLM file\r\n";
const std::string good = "KELMAR FILE: Epson LQ-550\r\nBold on = 27, 'E'\r\nForm feed=12\r\n";
// Expecting this line shows that the command file loaded and the port argument was accepted.
const std::string no_terminal = "Error: the menu needs a terminal.\r\n";

struct Case {
    const char* what;
    std::vector<std::string> args;
    // Name and bytes; a name ending in / is made as a folder and its bytes are ignored.
    std::vector<std::pair<std::string, std::string>> files;
    // Only what follows the title, which the loop puts in front.
    std::string out;
};

// Numbered names keep the entries distinct: entries(2) gives E0=1 and E1=1, each ended by CR LF.
std::string entries(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "E" + std::to_string(i) + "=1\r\n";
    return s;
}

} // namespace

TEST(MolvenStartup, WritesOneLinePerFailure)
{
    // The size rows sit on both sides of 1 MiB: header line (13 bytes) and last entry (7) make 20,
    // so (1 << 20) - 20 semicolons fill the file to exactly 1048576 bytes, and the larger one is
    // 20 bytes over. 240 and 241 entries bracket the entry limit likewise.
    const Case cases[] = {
        {"no argument", {}, {}, "Usage: MOLVEN <printer_name[.KLM]> [LPTn]\r\n"},
        {"missing file, typed case kept", {"epson"}, {}, "File epson.KLM not found.\r\n"},
        {"no .KLM after a dot", {"EPSON.TXT"}, {{"EPSON.KLM", good}}, "File EPSON.TXT not found.\r\n"},
        // A point of a folder never counts: .KLM is appended.
        {"a dot in the directory", {"../x.d/EPSON"}, {{"x.d/EPSON.KLM", good}}, no_terminal},
        {"a directory", {"DIR"}, {{"DIR.KLM/", ""}}, "File DIR.KLM not found.\r\n"},
        {"a name too long for the system", {std::string(300, 'n')}, {}, "File " + std::string(300, 'n') + ".KLM not found.\r\n"},
        {"no header text", {"EPSON", "LPT2"}, {{"EPSON.KLM", "KELMARFILE\r\nA=1\r\n"}}, "File EPSON.KLM - not KELMAR file\r\n"},
        {"an empty file", {"E.TXT"}, {{"E.TXT", ""}}, "File E.TXT - not KELMAR file\r\n"},
        {"241 entries", {"EPSON"}, {{"EPSON.KLM", "KELMAR FILE\r\n" + entries(241)}}, "File EPSON.KLM - not KELMAR file\r\n"},
        {"240 entries load", {"EPSON"}, {{"EPSON.KLM", "KELMAR FILE\r\n" + entries(240)}}, no_terminal},
        {"bad number", {"EPSON"}, {{"EPSON.KLM", "KELMAR FILE\r\nA=27, ,65\r\n"}}, "Error: A:\x1B  - bad number.\r\n"},
        {"bad number after text", {"EPSON"}, {{"EPSON.KLM", "KELMAR FILE\r\nB='x',13,7, 0x1B\r\n"}},
         "Error: B:x\r\x07 0x1B - bad number.\r\n"},
        {"string too long", {"EPSON"}, {{"EPSON.KLM", "KELMAR FILE\r\nA='a,b'\r\n"}}, "Error: A: 'a - string too long.\r\n"},
        {"no entries", {"EPSON", "LPT0"}, {{"EPSON.KLM", "KELMAR FILE\r\n=27\r\nno entry\r\n"}},
         "Error: EPSON.KLM holds no commands.\r\n"},
        {"only a header line", {"EPSON"}, {{"EPSON.KLM", "KELMAR FILE: Epson\r\n"}}, "Error: EPSON.KLM holds no commands.\r\n"},
        {"a port that is no port", {"EPSON", "LPX1"}, {{"EPSON.KLM", good}}, "Usage: MOLVEN <printer_name[.KLM]> [LPTn]\r\n"},
        {"PRN is LPT1", {"EPSON", "prn"}, {{"EPSON.KLM", good}}, no_terminal},
        {"a word after the port", {"EPSON", "LPT1", "x"}, {{"EPSON.KLM", good}},
         "Usage: MOLVEN <printer_name[.KLM]> [LPTn]\r\n"},
        {"a file larger than any command file", {"BIG"},
         {{"BIG.KLM", "KELMAR FILE\r\n" + std::string((1 << 20), ';') + "\r\nA=1\r\n"}},
         "File BIG.KLM - not KELMAR file\r\n"},
        {"a command file of 1 MiB with its entries loads", {"FULL"},
         {{"FULL.KLM", "KELMAR FILE\r\n" + std::string((1 << 20) - 20, ';') + "\r\nA=1\r\n"}}, no_terminal},
        {"LPT without a digit", {"EPSON", "lptx"}, {{"EPSON.KLM", good}}, "Usage: MOLVEN <printer_name[.KLM]> [LPTn]\r\n"},
        {"a bad network address", {"EPSON", "socket://host:x"}, {{"EPSON.KLM", good}},
         "Usage: MOLVEN <printer_name[.KLM]> [LPTn]\r\n"},
        {"a device path", {"EPSON", "/dev/usb/lp0"}, {{"EPSON.KLM", good}}, no_terminal},
        {"a network printer", {"EPSON", "socket://127.0.0.1"}, {{"EPSON.KLM", good}}, no_terminal},
        {"bytes of an error line unchanged in a pipe", {"EPSON"},
         {{"EPSON.KLM", "KELMAR FILE\r\nClear=27,'[2J',27,'[5m','BLINK',x\r\n"}},
         "Error: Clear:\x1B[2J\x1B[5mBLINK x - bad number.\r\n"},
        {"found ignoring case", {"EPSON", "lpt2"}, {{"epson.klm", good}}, no_terminal},
        {"lone LF line ends", {"EPSON"}, {{"EPSON.KLM", "KELMAR FILE\nA=1\n"}}, no_terminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder in every round, so that an EPSON.KLM of one row can't be found by the next.
        ScopedTempDir dir;
        // Made before the files, since one row writes its command file into it.
        mkdir(dir.file("x.d").c_str(), 0700);
        for (const auto& [name, bytes] : c.files) {
            if (name.back() == '/')
                mkdir(dir.file(name).c_str(), 0700);
            else
                write_file(dir.file(name), bytes);
        }
        RunSpec spec;
        spec.program = program_path("molven");
        spec.args = c.args;
        // The size test comes first because the row without arguments has no args[0]. Started
        // inside x.d, the program resolves ../x.d/EPSON back to that same folder.
        spec.cwd = c.args.size() && c.args[0].starts_with("../") ? dir.file("x.d") : dir.path();
        RunResult r = run_program(spec);
        EXPECT_BYTES(title + c.out, r.out);
        // Holds for the rows that load as well, as the pipe stops them before the menu.
        EXPECT_EQ(r.status, 1);
        // Error lines belong on standard output, so nothing may appear here.
        EXPECT_EQ(r.err, "");
    }
}
