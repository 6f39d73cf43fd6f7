// The runs of sorvel and timbel that once lost, doubled or half-changed a
// file, one row each: an unquoted pattern, links, collisions, case, a
// declined question, dots in folder names, wildcard outputs, an output that
// is a link, a sparse table, two runs at once. Each ends safely: exact
// console bytes, status, and every file of the folder afterwards.
#include "recoder_files.h"
#include "terminal_program.h"
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Both titles begin with a blank line and end their lines with CR LF. run_case puts one of them
// before a row's expected output, so the rows leave the title out.
const std::string sorvel_title = "\r\nSORVEL - dBASE (.DBF) failu simboliniu lauku perkodavimas\r\n";
const std::string timbel_title = "\r\nTIMBEL - MS-WORD (.DOC) dokumentu teksto perkodavimas\r\n";
const std::string loaded = "Kodavimas pagal T.COD   \r\n";
// This text is 36 characters long, while the rows below expect 35 backspaces after it; the replace
// question is backed over by its full size. The two counts can't be swapped for one rule.
const std::string dbf_question = " - tai tikrai .DBF failas ?  (T/N) >";
const std::string replace_question = " - toks failas jau yra, pakeisti ?  (T/N) >";

std::string backspaces(std::size_t n)
{
    return std::string(n, '\b');
}

// Tables of 1 to 3 records (77 to 99 bytes): the display stays at 0.
std::string table(int records, bool recoded = false)
{
    // One record adds 11 bytes, a flag byte and a field of 10, so sizes run 77, 88, 99. A fourth
    // record would give 110 bytes, a hundredth of the size would no longer round to 0, and
    // no_percent would stop matching.
    return make_dbf(records, 1, 10, recoded);
}
// The display takes five columns. Four backspaces return to the second, and four blanks wipe the
// number and the percent sign; the first column is blank already.
const std::string no_percent = "   0%\b\b\b\b    \r\n";

// A document of 10 text bytes and 2 more, 140 bytes long: the display
// shows 100.
std::string doc(bool recoded = false)
{
    // A header of 128 bytes, 10 of text and 2 behind it make 140. A hundredth of that is 1 in
    // whole numbers, so the value after the single chunk would be 140 and is capped at 100.
    return make_doc(10, recoded, 2);
}
const std::string doc_percent = "   0%\b\b\b\b100\b\b\b    \r\n";

// Every regular file under the folder, by its path from it; a symbolic
// link is listed as "-> target".
Files folder_files(const std::string& dir)
{
    // Folders get no entry, so an output folder that stays empty needs no mention in a row's
    // expected files. Temporary or progress files left by a run do appear here and fail the
    // comparison.
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        // The link test has to come first and must not follow the link: is_regular_file() looks at
        // the target, so a link to a file would otherwise be listed with the target's bytes, and a
        // link replaced by a copy would go unnoticed.
        if (fs::is_symlink(fs::symlink_status(e.path())))
            files[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            files[name] = read_file(e.path());
    }
    return files;
}

// One row is a complete run: the folder before it, the command line, the keys, and what must be
// seen and found afterwards. run_case turns it into a fresh folder and checks it.
struct Case {
    const char* what;
    const char* program;
    // Patterns stand here as the program receives them; rows about a shell's expansion spell out
    // the expanded names instead.
    std::vector<std::string> args;
    std::string keys;
    // A name ending in a slash only creates that folder, and its bytes are ignored.
    Files before;                                  // written before the run (T.COD always)
    // A target beginning with "hard:" makes a hard link to the file named after the prefix; other
    // targets are stored in a symbolic link as they stand, relative to the link's own folder.
    std::vector<std::pair<std::string, std::string>> links; // link name, target
    int status;
    std::string out;                               // after the title line
    // Hard links are ordinary files to the listing, so they must be given here with their bytes.
    Files after;                                   // besides T.COD and the links
};

// Builds the folder, runs the program inside it and compares console, status and files. A failed
// ASSERT leaves only this function, so the remaining rows still run.
void run_case(const Case& c)
{
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), shift_table());
    for (const auto& [name, bytes] : c.before) {
        // For "out/A.DBF" the parent is the folder out. For "out/" the part after the slash is
        // empty, so the parent is again out, which is how a row gets an empty folder.
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        if (name.back() != '/')
            write_file(dir.file(name), bytes);
    }
    // Links come after the files because link() fails unless its target exists.
    for (const auto& [name, target] : c.links) {
        // The prefix is five characters, hence substr(5): "hard:ZMONES.DBF" links to ZMONES.DBF.
        if (target.starts_with("hard:"))
            ASSERT_EQ(link(dir.file(target.substr(5)).c_str(), dir.file(name).c_str()), 0);
        else
            ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
    }
    RunSpec spec;
    spec.program = program_path(c.program);
    spec.args = c.args;
    spec.stdin_bytes = c.keys;
    // The run starts inside the folder, so names in the arguments and in the expected output stay
    // relative and don't depend on where the temporary folder lies.
    spec.cwd = dir.path();
    RunResult r = run_program(spec);
    EXPECT_EQ(r.status, c.status);
    // The first letter of the program name picks the title, s for sorvel and otherwise timbel's; a
    // third program would need a real choice here.
    EXPECT_BYTES((c.program[0] == 's' ? sorvel_title : timbel_title) + c.out, r.out);
    Files expected = c.after;
    expected["T.COD"] = shift_table();
    // Symbolic links must survive the run with their targets unchanged, so they are added to what
    // is expected. A copy that replaced the link by a plain file would differ here.
    for (const auto& [name, target] : c.links)
        if (!target.starts_with("hard:"))
            expected[name] = "-> " + target;
    Files now = folder_files(dir.path());
    for (const auto& [name, bytes] : expected) {
        EXPECT_TRUE(now.count(name)) << name << " is missing";
        // The guard keeps a missing file to one failure; now[name] would add an empty entry and
        // report its bytes as wrong too.
        if (now.count(name)) {
            EXPECT_BYTES(bytes, now[name]) << name;
        }
    }
    for (const auto& [name, bytes] : now)
        EXPECT_TRUE(expected.count(name)) << name << " is left behind";
}

} // namespace

TEST(RecodersSafeRuns, EachRunThatOnceLostDataNowEndsSafely)
{
    // Used as both the start and the expected end of some rows, so a refusal must come before the
    // first of the three tables is touched. Their different record counts make a mixed-up file
    // show.
    const Files three{{"A.DBF", table(1)}, {"B.DBF", table(2)}, {"C.DBF", table(3)}};
    // The rows separate three endings. Conflicting or unusable outputs are refused with status 1
    // before anything is written. A declined replacement also gives 1, but N to the format
    // question gives 0. Tables whose first byte is set to 0x30 are the ones that raise that
    // question. In the case row, X.DBF is recoded in place while x.dbf is copied to x.DBF, so
    // three tables remain.
    const Case cases[] = {
        // `sorvel T *.DBF` unquoted: the shell gives three names.
        {"an unquoted pattern", "sorvel", {"T", "A.DBF", "B.DBF", "C.DBF"}, "", three, {}, 1,
         "Klaida - per daug argumentu: sablona rasykite kabutese, pvz. '*.DBF'\r\n", three},
        {"an unquoted pattern, timbel", "timbel", {"T", "A.DOC", "B.DOC", "C.DOC"}, "",
         {{"A.DOC", doc()}, {"B.DOC", doc()}, {"C.DOC", doc()}}, {}, 1,
         "Klaida - per daug argumentu: sablona rasykite kabutese, pvz. '*.DOC'\r\n",
         {{"A.DOC", doc()}, {"B.DOC", doc()}, {"C.DOC", doc()}}},
        // Two names from the shell: the second exists, so it is asked for.
        {"an expanded pair, declined", "sorvel", {"T", "A.DBF", "B.DBF"}, "N",
         {{"A.DBF", table(1)}, {"B.DBF", table(2)}}, {}, 1,
         loaded + "A.DBF->B.DBF" + replace_question + backspaces(replace_question.size()) + " - paliktas.\r\n",
         {{"A.DBF", table(1)}, {"B.DBF", table(2)}}},
        {"an expanded pair, replaced", "sorvel", {"T", "A.DBF", "B.DBF"}, "T",
         {{"A.DBF", table(1)}, {"B.DBF", table(2)}}, {}, 0,
         loaded + "A.DBF->B.DBF" + replace_question + backspaces(replace_question.size()) + no_percent,
         {{"A.DBF", table(1)}, {"B.DBF", table(1, true)}}},
        // A link and its file: recoded once, under the first name.
        {"a symbolic link", "sorvel", {"T", "*"}, "", {{"ZMONES.DBF", table(2)}}, {{"LINK.DBF", "ZMONES.DBF"}}, 0,
         loaded + "LINK.DBF" + no_percent + "ZMONES.DBF - tas pats failas kaip LINK.DBF\r\n",
         {{"ZMONES.DBF", table(2, true)}}},
        {"a hard link", "sorvel", {"T", "*"}, "", {{"ZMONES.DBF", table(2)}}, {{"HARD.DBF", "hard:ZMONES.DBF"}}, 0,
         loaded + "HARD.DBF" + no_percent + "ZMONES.DBF - tas pats failas kaip HARD.DBF\r\n",
         {{"HARD.DBF", table(2, true)}, {"ZMONES.DBF", table(2, true)}}},
        // The memo file's output would be the table itself.
        {"an output that is another input", "sorvel", {"T", "*.*", "*.DBF"}, "N",
         {{"A.DBF", table(1)}, {"A.TXT", "text"}}, {}, 1,
         loaded + "Klaida - A.TXT rasytu i pradini faila A.DBF\r\n",
         {{"A.DBF", table(1)}, {"A.TXT", "text"}}},
        // Several inputs to one output.
        {"two extensions to one folder", "timbel", {"T", "A.*", "out/"}, "",
         {{"A.DOC", doc()}, {"A.W57", doc()}, {"out/", ""}}, {}, 1,
         loaded + "Klaida - A.DOC ir A.W57 rasytu i ta pati faila out/A.DOC\r\n", {{"A.DOC", doc()}, {"A.W57", doc()}}},
        {"names with two points", "sorvel", {"T", "s.20*", "out/"}, "",
         {{"s.2019.DBF", table(1)}, {"s.2020.DBF", table(2)}, {"out/", ""}}, {}, 1,
         loaded + "Klaida - s.2019.DBF ir s.2020.DBF rasytu i ta pati faila out/s.DBF\r\n",
         {{"s.2019.DBF", table(1)}, {"s.2020.DBF", table(2)}}},
        {"a pattern to one file", "sorvel", {"T", "*", "one.dbf"}, "", three, {}, 1,
         loaded + "Klaida - A.DBF ir B.DBF rasytu i ta pati faila one.dbf\r\n", three},
        {"an output reached through a link", "sorvel", {"T", "*", "out/"}, "",
         {{"A.DBF", table(1)}, {"B.DBF", table(2)}, {"out/A.DBF", "old"}}, {{"out/B.DBF", "A.DBF"}}, 1,
         loaded + "Klaida - A.DBF ir B.DBF rasytu i ta pati faila out/B.DBF\r\n",
         {{"A.DBF", table(1)}, {"B.DBF", table(2)}, {"out/A.DBF", "old"}}},
        // Names that differ in case are two files.
        {"x.dbf and X.DBF", "sorvel", {"T", "*.dbf", "*.DBF"}, "", {{"x.dbf", table(1)}, {"X.DBF", table(2)}}, {}, 0,
         loaded + "X.DBF" + no_percent + "x.dbf->x.DBF" + no_percent,
         {{"X.DBF", table(2, true)}, {"x.dbf", table(1)}, {"x.DBF", table(1, true)}}},
        // "N" to the format question: no copy made, an older output as it was.
        {"declined, an older output", "sorvel", {"T", "V", "out/"}, "N",
         {{"V.DBF", "\x30" + table(1).substr(1)}, {"out/V.DBF", "old"}}, {}, 0,
         loaded + "V.DBF->out/V.DBF" + dbf_question + backspaces(35) + "\r",
         {{"V.DBF", "\x30" + table(1).substr(1)}, {"out/V.DBF", "old"}}},
        {"declined, no output", "sorvel", {"T", "V", "NEW"}, "N", {{"V.DBF", "\x30" + table(1).substr(1)}}, {}, 0,
         loaded + "V.DBF->NEW.DBF" + dbf_question + backspaces(35) + "\r", {{"V.DBF", "\x30" + table(1).substr(1)}}},
        // Points in folder names never count.
        {"an output folder with a point", "sorvel", {"T", "ZMONES", "sub.d/"}, "",
         {{"ZMONES.DBF", table(1)}, {"sub.d/", ""}}, {}, 0, loaded + "ZMONES.DBF->sub.d/ZMONES.DBF" + no_percent,
         {{"ZMONES.DBF", table(1)}, {"sub.d/ZMONES.DBF", table(1, true)}}},
        {"./ and ../", "sorvel", {"T", "./ZMONES", "sub.d/../out/"}, "",
         {{"ZMONES.DBF", table(1)}, {"sub.d/", ""}, {"out/", ""}}, {}, 0,
         loaded + "./ZMONES.DBF->sub.d/../out/ZMONES.DBF" + no_percent,
         {{"ZMONES.DBF", table(1)}, {"out/ZMONES.DBF", table(1, true)}}},
        {"a pattern in a folder with a point", "sorvel", {"T", "sub.d/../src.d/*", "./"}, "",
         {{"src.d/A.DBF", table(1)}, {"src.d/NOTE.TXT", "note"}, {"sub.d/", ""}}, {}, 0,
         loaded + "sub.d/../src.d/A.DBF->./A.DBF" + no_percent,
         {{"src.d/A.DBF", table(1)}, {"src.d/NOTE.TXT", "note"}, {"A.DBF", table(1, true)}}},
        // Wildcards in an output that are not "*" or ".*".
        {"an output new_*.DBF", "sorvel", {"T", "*", "new_*.DBF"}, "", {{"A.DBF", table(1)}}, {}, 1,
         loaded + "Klaida - netinkamas rezultato failo vardas new_*.DBF\r\n", {{"A.DBF", table(1)}}},
        {"an output ?.DBF", "sorvel", {"T", "A", "?.DBF"}, "", {{"A.DBF", table(1)}}, {}, 1,
         loaded + "Klaida - netinkamas rezultato failo vardas ?.DBF\r\n", {{"A.DBF", table(1)}}},
        // An output that is a link to a file: the file it points to changes.
        {"an output that is a link", "timbel", {"T", "A", "out/"}, "",
         {{"A.DOC", doc()}, {"out/REAL.DOC", "old"}}, {{"out/A.DOC", "REAL.DOC"}}, 0,
         loaded + "A.DOC->out/A.DOC" + doc_percent, {{"A.DOC", doc()}, {"out/REAL.DOC", doc(true)}}},
    };
    for (const Case& c : cases)
        run_case(c);
}

TEST(RecodersSafeRuns, AFileLockedByAnotherRunIsLeftAlone)
{
    WorkFolder w;
    w.put("T.COD", shift_table());
    w.put("A.DBF", table(1));
    w.put("B.DBF", table(2));
    // Another run holds A.DBF, as a recoder holds a file it changes.
    int fd = open(w.dir.file("A.DBF").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Zeroed start and length mean the whole file, and open file description locks require the
    // process field to be 0.
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // This kind of lock belongs to the open descriptor. A classic process lock would be dropped as
    // soon as this process closed another descriptor of A.DBF, as reading it for the checks can
    // do, and the second pass would then find it free. The call fails at once instead of waiting.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    // The copy must run first. Done the other way round, B.DBF would already be recoded and its
    // copy would be recoded twice.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"T", "*", "out/"}, {"T", "*"}}) {
        SCOPED_TRACE(args.size());
        // The second pass finds the folder already there; that failure is ignored on purpose of
        // the loop, as the folder is needed only once.
        mkdir(w.dir.file("out").c_str(), 0755);
        RunResult r = w.run("sorvel", args);
        // The status reports the locked file although B.DBF was recoded: one busy file doesn't
        // stop the rest.
        EXPECT_EQ(r.status, 1);
        const std::string b_line = args.size() == 2 ? "B.DBF" : "B.DBF->out/B.DBF";
        const std::string a_line = args.size() == 2 ? "A.DBF" : "A.DBF";
        EXPECT_BYTES(sorvel_title + loaded + a_line + ". Klaida - failas uzimtas kitos programos.\r\n" + b_line
                         + no_percent,
                     r.out);
        EXPECT_EQ(w.file("A.DBF"), table(1));
        EXPECT_FALSE(file_exists(w.dir.file("out/A.DBF")));
    }
    // After both passes the table and its copy have each been recoded exactly once.
    EXPECT_EQ(w.file("B.DBF"), table(2, true));
    EXPECT_EQ(w.file("out/B.DBF"), table(2, true));
    // Closing the descriptor releases the lock, so it has to stay open until both runs are over.
    close(fd);
}

TEST(RecodersSafeRuns, ACopyKeepsThePermissionBitsOfItsInput)
{
    WorkFolder w;
    w.put("T.COD", shift_table());
    w.put("P.DBF", table(1));
    // 0600 is narrower than the usual mode of a new file, so a copy made with default permissions
    // would fail the check.
    chmod(w.dir.file("P.DBF").c_str(), 0600);
    RunResult r = w.run("sorvel", {"T", "P", "COPY"});
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat(w.dir.file("COPY.DBF").c_str(), &st), 0);
    // The mask removes the file type bits, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(w.file("COPY.DBF"), table(1, true));
}

TEST(RecodersSafeRuns, AFailedCopyLeavesALinkedOutputAndItsFileAsTheyWere)
{
    WorkFolder w;
    w.put("T.COD", shift_table());
    // 1300 records of eight 250-byte fields come to about 2.6 MB, far over the 100000-byte limit
    // set for the run, so the copy fails partway.
    const std::string big = make_dbf(1300, 8, 250);
    w.put("IN.DBF", big);
    w.put("REAL.DBF", "an older copy");
    ASSERT_EQ(symlink("REAL.DBF", w.dir.file("OUT.DBF").c_str()), 0);
    // The copy runs into the file size limit.
    RunResult r = w.run("sorvel", {"T", "I*", "OUT"}, "", 100000);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(sorvel_title + loaded + "IN.DBF->OUT.DBF.  Disko klaida.\r\n", r.out);
    EXPECT_EQ(fs::read_symlink(w.dir.file("OUT.DBF")), "REAL.DBF");
    EXPECT_EQ(w.file("REAL.DBF"), "an older copy");
    // The exact listing also proves that no partial or temporary copy stays behind.
    EXPECT_EQ(folder_entries(w.dir.path()), (std::vector<std::string>{"IN.DBF", "OUT.DBF", "REAL.DBF", "T.COD"}));
}

TEST(RecodersSafeRuns, HolesOfASparseFileStayHoles)
{
    WorkFolder w;
    w.put("T.COD", shift_table());
    // A document whose text is 64 MiB of zeros after ten letters: the zeros
    // do not change, so nothing of them is written.
    const std::string head = make_doc(10);
    const std::uint64_t text = std::uint64_t{64} << 20;
    std::string header = head.substr(0, 128);
    // The end of the text is stored at offset 14 as four little-endian bytes: 128 + 67108864 =
    // 67108992.
    put_le(header, 14, 128 + text, 4);
    {
        int fd = open(w.dir.file("S.DOC").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string start = header + head.substr(128);
        ASSERT_EQ(pwrite(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
        // Growing the file this way leaves a hole after the first bytes. The 5 extra bytes put the
        // end of the text before the end of the file; a document whose text reaches the very end
        // would raise the format question.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(128 + text + 5)), 0);
        close(fd);
    }
    struct stat before;
    ASSERT_EQ(stat(w.dir.file("S.DOC").c_str(), &before), 0);
    RunResult r = w.run("timbel", {"T", "S"});
    EXPECT_EQ(r.status, 0);
    struct stat after;
    ASSERT_EQ(stat(w.dir.file("S.DOC").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    // st_blocks counts units of 512 bytes, so 8 allows 4 KiB of change. Writing out the 64 MiB of
    // zeros would add about 131072.
    EXPECT_LE(after.st_blocks, before.st_blocks + 8) << "holes were written as data";
    EXPECT_EQ(read_file(w.dir.file("S.DOC")).substr(128, 10), make_doc(10, true).substr(128));
}

TEST(RecodersSafeRuns, CtrlCEndsTheLoadOfAnEndlessCodeTable)
{
    ScopedTempDir dir;
    // A FIFO that no one writes waits for Ctrl-C; an endless device (/dev/zero)
    // is refused at once, with the hostile tables.
    ASSERT_EQ(mkfifo(dir.file("FIFO.COD").c_str(), 0600), 0);
    write_file(dir.file("A.DBF"), table(1));
    for (const std::string& code_table : {std::string("FIFO")}) {
        SCOPED_TRACE(code_table);
        TerminalSetup setup;
        setup.raw_output = true;
        TerminalProgram p(program_path("sorvel"), {code_table, "A"}, dir.path(), {"TERM=xterm"}, setup);
        // The title is out before the table is opened: the load waits now.
        ASSERT_TRUE(p.wait_for("perkodavimas\r\n"));
        p.signal(SIGINT);
        // 255 is the program's own exit status for Ctrl-C; a death by SIGINT would be 130 in the
        // shell's form.
        EXPECT_EQ(p.wait(), 255);
        EXPECT_TRUE(p.out.ends_with("^C\r\n")) << escape_bytes(p.out);
        EXPECT_TRUE(p.modes_kept());
    }
    EXPECT_EQ(read_file(dir.file("A.DBF")), table(1));
}

TEST(RecodersSafeRuns, TheQuestionIsSeenWithTheOutputInALog)
{
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), shift_table());
    write_file(dir.file("V.DBF"), "\x30" + table(1).substr(1));
    TerminalSetup setup;
    // Standard output goes to the log, so standard error must be on the terminal for the question
    // to be seen there.
    setup.errors_too = true;
    setup.raw_output = true;
    // The shell takes the first argument after the script as $0, so the program's path needs no
    // quoting inside the script.
    TerminalProgram p("/bin/sh", {"-c", "\"$0\" T V >log", program_path("sorvel")}, dir.path(), {"TERM=xterm"},
                      setup);
    ASSERT_TRUE(p.wait_for("V.DBF" + dbf_question));
    p.send("t");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_BYTES("V.DBF" + dbf_question + "t\n", p.out);
    // The log keeps the question and the backspaces after it, but not the typed answer, which only
    // the terminal shows.
    EXPECT_BYTES(sorvel_title + loaded + "V.DBF" + dbf_question + backspaces(35) + no_percent,
                 read_file(dir.file("log")));
}

TEST(RecodersSafeRuns, TheTerminalIsBackAfterCtrlBackslashAndSetAgainAfterAStop)
{
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), shift_table());
    write_file(dir.file("V.DBF"), "\x30" + table(1).substr(1));
    {
        TerminalProgram p(program_path("sorvel"), {"T", "V"}, dir.path(), {"TERM=xterm"});
        ASSERT_TRUE(p.wait_for("(T/N) >"));
        p.signal(SIGQUIT);
        // SIGQUIT is 3, so this is 131, the form for a death by signal, unlike the 255 of Ctrl-C.
        // The terminal modes must be restored even so.
        EXPECT_EQ(p.wait(), 128 + SIGQUIT);
        EXPECT_TRUE(p.modes_kept());
    }
    {
        TerminalSetup setup;
        setup.raw_output = true;
        TerminalProgram p(program_path("sorvel"), {"T", "V"}, dir.path(), {"TERM=xterm"}, setup);
        ASSERT_TRUE(p.wait_for("(T/N) >"));
        p.signal(SIGTSTP);
        p.signal(SIGCONT);
        // One key, no Enter, answers the question after the stop.
        p.send("T");
        EXPECT_EQ(p.wait(), 0);
        EXPECT_TRUE(p.modes_kept());
        // Only the end of the display is compared, since what is written around the stop may vary.
        EXPECT_TRUE(p.out.ends_with("\b\b\b    \r\n")) << escape_bytes(p.out);
    }
    // The table was recoded once, by the second run alone, and its 0x30 version byte is kept.
    EXPECT_EQ(read_file(dir.file("V.DBF")), "\x30" + table(1, true).substr(1));
}

TEST(RecodersSafeRuns, ControlBytesOfNamesAreEscapedOnATerminal)
{
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), shift_table());
    write_file(dir.file("A\x1B[2J\x7F.DBF"), table(1));
    TerminalSetup setup;
    setup.raw_output = true;
    TerminalProgram p(program_path("sorvel"), {"T", "A*"}, dir.path(), {"TERM=xterm"}, setup);
    EXPECT_EQ(p.wait(), 0);
    // Control bytes appear in caret form: ESC becomes ^[ and is followed by the name's own [2J,
    // which gives the doubled bracket, and 0x7F becomes ^?.
    EXPECT_NE(p.out.find("A^[[2J^?.DBF   0%"), std::string::npos) << escape_bytes(p.out);
    // The search is for the whole clear-screen sequence, as the program may send escape sequences
    // of its own.
    EXPECT_EQ(p.out.find("\x1B[2J"), std::string::npos);
}

TEST(RecodersSafeRuns, C1BytesAndBrokenUtf8OfNamesAreEscapedOnATerminal)
{
    // A C1 control (0x9B begins a terminal sequence as ESC [ does) and a
    // byte of no UTF-8 character are shown as \xNN; in a locale of one byte
    // a character, every byte 0x80..0x9F is.
    struct Case {
        const char* what;
        // The name comes without its extension. Literals are split after \x9B because the 2 that
        // follows is a hex digit and would be read as part of the escape.
        std::string name;
        // A complete, valid character above the C1 range stays as it is, so the letter C4 85
        // passes; an overlong or cut sequence is escaped byte by byte.
        std::string in_utf8;
        // Each byte stands alone here: C4 passes but 85 falls in 0x80..0x9F and is escaped, while
        // E0, B5 and EB lie above that range and stay.
        std::string in_c;
    } cases[] = {
        {"C1 byte", "A\x9B" "2J", "A\\x9B2J", "A\\x9B2J"},
        {"C1 character in UTF-8", "A\xC2\x9B" "2J", "A\\xC2\\x9B2J", "A\xC2\\x9B2J"},
        {"a letter in UTF-8", "\xC4\x85" "zuolas", "\xC4\x85" "zuolas", "\xC4\\x85zuolas"},
        {"a CP773 name", "\xE0\xB5 lentel\xEB", "\\xE0\\xB5 lentel\\xEB", "\xE0\xB5 lentel\xEB"},
        {"an overlong form", "A\xC0\x9B", "A\\xC0\\x9B", "A\xC0\\x9B"},
        {"a cut sequence", "A\xE2\x82", "A\\xE2\\x82", "A\xE2\\x82"},
    };
    for (const auto& c : cases) {
        for (const bool utf8 : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (utf8 ? " in C.UTF-8" : " in C"));
            // Each locale needs a new folder, because the run recodes the table in place and a
            // second run would recode it again.
            ScopedTempDir dir;
            write_file(dir.file("T.COD"), shift_table());
            write_file(dir.file(c.name + ".DBF"), table(1));
            TerminalSetup setup;
            setup.raw_output = true;
            TerminalProgram p(program_path("sorvel"), {"T", c.name}, dir.path(),
                              {"TERM=xterm", utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C"}, setup);
            EXPECT_EQ(p.wait(), 0);
            const std::string& shown = utf8 ? c.in_utf8 : c.in_c;
            // The line break before the name and the percent display after it tie the match to the
            // whole name, so stray bytes on either side fail.
            EXPECT_NE(p.out.find("\r\n" + shown + ".DBF   0%"), std::string::npos) << escape_bytes(p.out);
            // Where nothing needs escaping, the raw name is the right output, so its absence is
            // checked only for names that change.
            if (shown != c.name) {
                EXPECT_EQ(p.out.find(c.name), std::string::npos) << escape_bytes(p.out);
            }
            // Escaping touches the display alone: the file is still found and recoded under its
            // raw bytes.
            EXPECT_EQ(read_file(dir.file(c.name + ".DBF")), table(1, true));
        }
    }
}
