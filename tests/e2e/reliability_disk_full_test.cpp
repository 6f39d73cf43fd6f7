// A full disk and a failing console: a file-size limit (RLIMIT_FSIZE) at
// every edge of a copy's transfer blocks, outputs that are symbolic links
// to /dev/full, and standard output on /dev/full, closed, or a pipe that
// its reader closes after one byte. A copy that cannot be finished is never
// left behind; a console that fails never stops the work on a file; the
// status tells in every case.
#include "../faults/reliability_files.h"

#include <unistd.h>

#include <filesystem>

using namespace reliability;

namespace {

const std::string disk_error = ".  Disko klaida.\r\n";

struct Work : WorkFolder {
    // The program run by sh with standard output redirected as `redirect`
    // says; its status is written to the file "status".
    RunResult run_redirected(const std::string& program, std::vector<std::string> args,
                             const std::string& redirect) const
    {
        RunSpec spec;
        spec.program = "/bin/sh";
        const std::string script = redirect.starts_with("|")
            ? "{ \"$0\" \"$@\"; echo $? >status; } " + redirect
            : "\"$0\" \"$@\" " + redirect + "; echo $? >status";
        spec.args = {"-c", script, program_path(program)};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.cwd = dir.path();
        return run_program(spec);
    }
    int status() const { return std::stoi(file("status")); }
};

} // namespace

TEST(ReliabilityDiskFull, ACopyThatRunsIntoTheFileSizeLimitIsRemoved)
{
    const std::string table = make_dbf(1300, 8, 250);
    const std::string document = make_doc(2600000, false, 300);
    const long mib = 1 << 20;
    struct Case { const char* program; const char* name; const std::string* input; long limit; } cases[] = {
        {"sorvel", "IN.DBF", &table, 0},
        {"sorvel", "IN.DBF", &table, 1},
        {"sorvel", "IN.DBF", &table, mib - 1},
        {"sorvel", "IN.DBF", &table, mib},
        {"sorvel", "IN.DBF", &table, mib + 1},
        {"sorvel", "IN.DBF", &table, static_cast<long>(table.size()) - 1},
        {"timbel", "IN.DOC", &document, 0},
        {"timbel", "IN.DOC", &document, 2 * mib},
        {"timbel", "IN.DOC", &document, static_cast<long>(document.size()) - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " limit " + std::to_string(c.limit));
        Work w;
        w.put("T.COD", shift_table());
        w.put(c.name, *c.input);
        RunResult r = w.run(c.program, {"T.COD", c.name, "OUT"}, "", c.limit);
        EXPECT_EQ(r.status, 1);
        const std::string output = std::string("OUT") + (c.name + 2);
        EXPECT_TRUE(r.out.ends_with(std::string(c.name) + "->" + output + disk_error)) << escape_bytes(r.out);
        EXPECT_FALSE(file_exists(w.dir.file(output)));
        // Nor is a temporary copy left behind.
        EXPECT_EQ(folder_entries(w.dir.path()), (std::vector<std::string>{c.name, "T.COD"}));
        EXPECT_TRUE(w.file(c.name) == *c.input);
    }
}

TEST(ReliabilityDiskFull, AnOutputOnAFullDeviceFailsAndTheLinkStays)
{
    Work w;
    w.put("T.COD", shift_table());
    w.put("IN.DBF", make_dbf(3, 2, 10));
    w.put("IN.DOC", make_doc(500, false, 10));
    ASSERT_EQ(symlink("/dev/full", w.dir.file("FULL.DBF").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", w.dir.file("FULL.DOC").c_str()), 0);
    for (const char* program : {"sorvel", "timbel"}) {
        SCOPED_TRACE(program);
        std::string in = std::string("IN.D") + (program[0] == 's' ? "BF" : "OC");
        RunResult r = w.run(program, {"T.COD", in, "FULL"});
        EXPECT_EQ(r.status, 1);
        // The copy is recoded aside, then written into the device.
        EXPECT_NE(r.out.find(in + "->FULL" + in.substr(2)), std::string::npos) << escape_bytes(r.out);
        EXPECT_TRUE(r.out.ends_with(disk_error)) << escape_bytes(r.out);
        char target[32] = {};
        EXPECT_GT(readlink(w.dir.file("FULL" + in.substr(2)).c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/dev/full");
    }
    EXPECT_EQ(w.file("IN.DBF"), make_dbf(3, 2, 10));
    EXPECT_EQ(w.file("IN.DOC"), make_doc(500, false, 10));

    // qz_doc: the document's write fails when its buffer goes out.
    w.put("qz.doc", read_file(source_path("samples/qz_doc/qz.doc")));
    ASSERT_EQ(symlink("/dev/full", w.dir.file("Q.DOC").c_str()), 0);
    ScopedTempDir bin;
    std::filesystem::copy_file(program_path("qz_doc"), bin.file("qz_doc"));
    write_file(bin.file("qz_doc.INI"), read_file(source_path("samples/qz_doc/qz_doc.INI")));
    RunSpec spec;
    spec.program = bin.file("qz_doc");
    spec.args = {"needle24", "Q"};
    spec.cwd = w.dir.path();
    RunResult r = run_program(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("\r\n Klaida generuojant Q.DOC fail\xDD.\r\n")) << escape_bytes(r.out);
}

TEST(ReliabilityDiskFull, AFailingConsoleNeverStopsARecodingAndTheStatusTells)
{
    // Far more console bytes than a pipe holds: a table of many records (a
    // percent update each) and many documents with long names.
    const std::string table = make_dbf(150000, 1, 10);
    const std::string recoded = make_dbf(150000, 1, 10, true);
    const std::string document = make_doc(100, false, 1);
    const std::string document_recoded = make_doc(100, true, 1);
    const std::string long_name(150, 'd');
    for (const char* redirect : {">/dev/full", ">&-", "| head -c 1 >/dev/null"}) {
        SCOPED_TRACE(redirect);
        Work w;
        w.put("T.COD", shift_table());
        w.put("IN.DBF", table);
        for (int i = 0; i < 1000; ++i)
            w.put(long_name + std::to_string(i) + ".DOC", document);
        w.run_redirected("sorvel", {"T.COD", "IN.DBF", "OUT"}, redirect);
        EXPECT_EQ(w.status(), 1);
        EXPECT_TRUE(w.file("OUT.DBF") == recoded) << "the copy was not recoded to its end";
        EXPECT_TRUE(w.file("IN.DBF") == table);
        w.run_redirected("timbel", {"T.COD", "*.DOC"}, redirect);
        EXPECT_EQ(w.status(), 1);
        for (int i = 0; i < 1000; ++i) {
            EXPECT_TRUE(w.file(long_name + std::to_string(i) + ".DOC") == document_recoded)
                << "document " << i << " was not recoded";
        }
    }
}

TEST(ReliabilityDiskFull, AClosedStandardInputAnswersNoAndNoFileTakesItsPlace)
{
    // A table of an unknown version whose first byte is 'T': were it opened
    // as standard input, its own bytes would answer the question.
    std::string table = make_dbf(3, 2, 10);
    table[0] = 'T';
    std::string document = make_doc(100, false, 0); // end of text at the end: the question
    document[0] = 'T';
    for (const char* program : {"sorvel", "timbel"}) {
        SCOPED_TRACE(program);
        Work w;
        w.put("T.COD", shift_table());
        const std::string name = program[0] == 's' ? "Q.DBF" : "Q.DOC";
        const std::string& bytes = program[0] == 's' ? table : document;
        w.put(name, bytes);
        w.run_redirected(program, {"T.COD", name}, "<&-");
        EXPECT_EQ(w.status(), 0);
        EXPECT_TRUE(w.file(name) == bytes) << "recoded without a T from the user";
    }
}
