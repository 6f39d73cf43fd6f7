// Signals at every stage: a recoder on a terminal gets Ctrl-C (SIGINT),
// SIGTERM or SIGHUP at each of its counted I/O calls in turn (the fault
// injector raises it there, so the moment is exact), while it copies and
// recodes large files. Ctrl-C ends it with "^C", a line end and status 255;
// SIGTERM and SIGHUP end it by the signal. In every case the terminal's
// modes are as before, the input is whole, no temporary copy is left, an
// output is either as it was before the run or whole, and a file changed in
// place is either as it was or wholly recoded: a signal that comes while it
// changes takes effect when it is complete.
#include "../faults/reliability_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

using namespace reliability;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

struct TerminalRun {
    int status = -1; // exit status, or 128 + signal number
    std::string out;
    bool modes_kept = false;
    InjectorReport report;
};

// Runs the program on a new pseudo-terminal (standard input and output, the
// program's bytes as written), with the injector loaded and `env` added.
TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const std::vector<std::string>& env)
{
    ScopedTempDir report_dir;
    const std::string report = report_dir.file("report");
    std::vector<std::string> all_env = {"TERM=xterm", "LD_PRELOAD=" + fault_library(),
                                        "IO_FAULT_REPORT=" + report,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    TerminalProgram recoder(program, args, cwd, all_env, TerminalSetup{0, 0, true, true, false});
    TerminalRun run;
    run.status = recoder.wait(600);
    run.out = recoder.out;
    run.modes_kept = recoder.modes_kept();
    run.report = read_report(report);
    return run;
}

Files files_of(const std::string& dir)
{
    Files files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename()] = read_file(e.path());
    return files;
}

struct Scenario {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    Files before;
    std::string input;  // stays whole
    std::string output; // the copy, or the file recoded in place
    std::string companion = ""; // the output's memo file: goes the way the output goes
    // Large files split into this many ranges (the recoders' test build);
    // 0: the shipped program, one range per processor.
    std::size_t ranges = 0;
};

const std::pair<std::string, std::string> memo_table = make_memo_table(40);
const std::string& memo_table_bytes = memo_table.first;
const std::string& memo_file_bytes = memo_table.second;

struct Result {
    TerminalRun run;
    Files files;
};

Result run_scenario(const Scenario& s, const std::vector<std::string>& env)
{
    ScopedTempDir work;
    for (const auto& [name, bytes] : s.before)
        write_file(work.file(name), bytes);
    Result r;
    std::vector<std::string> args = s.args;
    std::vector<std::string> all_env = env;
    if (s.ranges) {
        args.insert(args.begin(), std::to_string(s.ranges));
        // Several ranges show their progress on a timer: the console's
        // calls differ from run to run and are not counted.
        if (s.ranges > 1)
            all_env.push_back("IO_FAULT_FILES_ONLY=1");
    }
    r.run = run_on_terminal(s.ranges ? ranges_program(s.program) : program_path(s.program), args, work.path(),
                            all_env);
    r.files = files_of(work.path());
    return r;
}

const Scenario scenarios[] = {
    {"sorvel copies a large table", "sorvel", {"T.COD", "IN.DBF", "OUT.DBF"},
     {{"T.COD", shift_table()}, {"IN.DBF", make_dbf(1300, 8, 250)}}, "IN.DBF", "OUT.DBF"},
    // An older output by a pattern: replaced without a question, or kept.
    {"sorvel replaces an older copy", "sorvel", {"T.COD", "IN.DBF", "*.OUT"},
     {{"T.COD", shift_table()}, {"IN.DBF", make_dbf(1300, 8, 250)}, {"IN.OUT", "an older copy"}}, "IN.DBF",
     "IN.OUT"},
    {"sorvel recodes a large table in place", "sorvel", {"T.COD", "IN.DBF"},
     {{"T.COD", shift_table()}, {"IN.DBF", make_dbf(1300, 8, 250)}}, "", "IN.DBF"},
    {"sorvel copies a table with its memo file", "sorvel", {"T.COD", "IN.DBF", "OUT.DBF"},
     {{"T.COD", shift_table()}, {"IN.DBF", memo_table_bytes}, {"IN.DBT", memo_file_bytes}}, "IN.DBF", "OUT.DBF",
     "OUT.DBT"},
    {"sorvel recodes a table and its memo file in place", "sorvel", {"T.COD", "IN.DBF"},
     {{"T.COD", shift_table()}, {"IN.DBF", memo_table_bytes}, {"IN.DBT", memo_file_bytes}}, "", "IN.DBF", "IN.DBT"},
    {"timbel copies a large document", "timbel", {"T.COD", "IN.DOC", "OUT.DOC"},
     {{"T.COD", shift_table()}, {"IN.DOC", make_doc(2600000, false, 300)}}, "IN.DOC", "OUT.DOC"},
    {"timbel recodes a large document in place", "timbel", {"T.COD", "IN.DOC"},
     {{"T.COD", shift_table()}, {"IN.DOC", make_doc(2600000, false, 300)}}, "", "IN.DOC"},
    // Over 8 MiB: ranges recoded by threads of their own, the signals taken
    // by the main thread; split into two and four whatever the processors.
    {"sorvel recodes a table of two ranges in place", "sorvel", {"T.COD", "IN.DBF"},
     {{"T.COD", shift_table()}, {"IN.DBF", make_dbf(4600, 8, 250)}}, "", "IN.DBF", "", 2},
    {"timbel copies a document of four ranges", "timbel", {"T.COD", "IN.DOC", "OUT.DOC"},
     {{"T.COD", shift_table()}, {"IN.DOC", make_doc(12000000, false, 300)}}, "IN.DOC", "OUT.DOC", "", 4},
};

// An output (or a file changed in place) after a signalled run: as it was
// before the run (or absent), or as the clean run leaves it. True when as
// before.
bool expect_before_or_whole(const Scenario& s, const std::string& output, const Result& clean, const Result& r)
{
    auto now = r.files.find(output);
    auto before = s.before.find(output);
    if (now == r.files.end()) {
        EXPECT_TRUE(before == s.before.end()) << output << " is gone";
        return true;
    }
    const bool as_before = before != s.before.end() && now->second == before->second;
    EXPECT_TRUE(as_before || now->second == clean.files.at(output))
        << output << " is neither as before nor whole";
    return as_before;
}

void expect_before_or_whole(const Scenario& s, const Result& clean, const Result& r)
{
    const bool as_before = expect_before_or_whole(s, s.output, clean, r);
    if (!s.companion.empty()) {
        EXPECT_EQ(expect_before_or_whole(s, s.companion, clean, r), as_before)
            << s.output << " and its memo file " << s.companion << " went different ways";
    }
}

// Runs every scenario once clean and once per counted call with `sig`
// raised at that call; `check` judges each run against the clean one.
template <typename Check>
long sweep_signal(int sig, Check check)
{
    long runs = 0;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        Result clean = run_scenario(s, {});
        EXPECT_EQ(clean.run.status, 0);
        EXPECT_TRUE(clean.run.modes_kept);
        runs += sweep_calls(clean.run.report.counts, [&](const std::string& call, long nth) {
            Result r = run_scenario(s, {"IO_FAULT_SIGNAL=" + std::to_string(sig),
                                        "IO_FAULT_CALL=" + call, "IO_FAULT_NTH=" + std::to_string(nth)});
            if (r.run.report.unreached)
                return r.run.report;
            EXPECT_TRUE(r.run.modes_kept) << "the terminal was left in other modes";
            if (!s.input.empty()) {
                EXPECT_TRUE(r.files[s.input] == s.before.at(s.input)) << "the input changed";
            }
            for (const auto& [name, bytes] : r.files) {
                EXPECT_TRUE(clean.files.count(name) || s.before.count(name)) << name << " is left behind";
            }
            expect_before_or_whole(s, clean, r);
            check(s, clean, r);
            return r.run.report;
        });
    }
    return runs;
}

} // namespace

TEST(ReliabilitySignals, CtrlCAtEveryStageEndsWithCaretCAndNoPartialCopy)
{
    long runs = sweep_signal(SIGINT, [](const Scenario&, const Result& clean, const Result& r) {
        if (r.run.status == 0) {
            // Raised after the last console write: the work is done.
            EXPECT_TRUE(r.files == clean.files);
            return;
        }
        EXPECT_EQ(r.run.status, 255);
        EXPECT_TRUE(r.run.out.ends_with("^C\r\n")) << escape_bytes(r.run.out);
    });
    RecordProperty("signalled_runs", static_cast<int>(runs));
    EXPECT_GT(runs, 40);
}

namespace {

// SIGTERM and SIGHUP end a recoder by the signal.
void sweep_ending_signal(int sig, const char* property)
{
    long runs = sweep_signal(sig, [sig](const Scenario&, const Result&, const Result& r) {
        EXPECT_EQ(r.run.status, 128 + sig);
    });
    ::testing::Test::RecordProperty(property, static_cast<int>(runs));
    EXPECT_GT(runs, 40);
}

} // namespace

TEST(ReliabilitySignals, TermEndsTheRecodersWithTheTerminalRestored)
{
    sweep_ending_signal(SIGTERM, "sigterm_runs");
}

TEST(ReliabilitySignals, HangUpEndsTheRecodersWithTheTerminalRestored)
{
    sweep_ending_signal(SIGHUP, "sighup_runs");
}

namespace {

// A large table changed in place, with a signal raised at its first write.
Result signalled_in_place(int sig, const std::string& program, const std::vector<std::string>& args)
{
    ScopedTempDir work;
    write_file(work.file("T.COD"), shift_table());
    write_file(work.file("IN.DBF"), make_dbf(1300, 8, 250));
    Result r;
    // A sanitizer build's runtime would take SIGSEGV, SIGBUS and SIGFPE for
    // its own reports: here they are the program's, as in a plain build.
    r.run = run_on_terminal(program, args, work.path(),
                            {"IO_FAULT_SIGNAL=" + std::to_string(sig), "IO_FAULT_CALL=pwrite", "IO_FAULT_NTH=1",
                             "ASAN_OPTIONS=verify_asan_link_order=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"});
    r.files = files_of(work.path());
    return r;
}

} // namespace

TEST(ReliabilitySignals, EverySignalThatEndsTheRunWaitsForTheFileInHand)
{
    const std::string whole = make_dbf(1300, 8, 250, true);
    // Those that end a program when asked; those the system sends on an
    // event (SIGPWR on a power failure) and the real-time ones; and those of
    // a fault, here sent from outside (kill), which only a fault of the
    // program itself would not wait.
    const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                           SIGPWR, SIGIO, SIGSYS, SIGSTKFLT, SIGRTMIN, SIGRTMAX,
                           SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        const Result r = signalled_in_place(sig, program_path("sorvel"), {"T.COD", "IN.DBF"});
        EXPECT_EQ(r.run.report.fault.starts_with("signal "), true) << "the signal was not raised";
        EXPECT_EQ(r.run.status, 128 + sig);
        EXPECT_TRUE(r.run.modes_kept);
        EXPECT_TRUE(r.files.at("IN.DBF") == whole) << "the table is not wholly recoded";
    }
}

TEST(ReliabilitySignals, ASignalThatTheParentIgnoredStaysIgnored)
{
    // As nohup starts it: the run goes on to its end.
    for (auto [sig, name] : {std::pair{SIGHUP, "HUP"}, std::pair{SIGTERM, "TERM"}, std::pair{SIGUSR1, "USR1"}}) {
        SCOPED_TRACE(name);
        const std::string shell = std::string("trap '' ") + name + "; exec \"$0\" \"$@\"";
        const Result r = signalled_in_place(sig, "/bin/sh", {"-c", shell, program_path("sorvel"), "T.COD", "IN.DBF"});
        EXPECT_EQ(r.run.status, 0);
        EXPECT_TRUE(r.files.at("IN.DBF") == make_dbf(1300, 8, 250, true));
    }
}

TEST(ReliabilitySignals, ARunKeepsTheFilesItChangedLockedUntilItEnds)
{
    // The first run has recoded A.DBF and waits at the question for B.DBF
    // (a version that is asked for); a second run meanwhile finds A.DBF
    // busy and leaves it, so it is recoded once.
    ScopedTempDir work;
    write_file(work.file("T.COD"), shift_table());
    write_file(work.file("A.DBF"), make_dbf(3, 2, 10));
    std::string doubtful = make_dbf(3, 2, 10);
    doubtful[0] = 0x30;
    write_file(work.file("B.DBF"), doubtful);
    TerminalProgram first(program_path("sorvel"), {"T.COD", "*.DBF"}, work.path(), {"TERM=xterm"},
                          TerminalSetup{0, 0, true, true, false});
    ASSERT_TRUE(first.wait_for("(T/N) >"));
    RunSpec second;
    second.program = program_path("sorvel");
    second.args = {"T.COD", "A.DBF"};
    second.cwd = work.path();
    const RunResult r = run_program(second);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("A.DBF. Klaida - failas uzimtas kitos programos.\r\n"), std::string::npos) << r.out;
    first.send("N");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_BYTES(make_dbf(3, 2, 10, true), read_file(work.file("A.DBF")));
    EXPECT_BYTES(doubtful, read_file(work.file("B.DBF")));
}

TEST(ReliabilitySignals, AnOutputFolderSwappedForALinkDuringTheRunIsNotFollowed)
{
    // The run waits at the question for A.DBF (a version that is asked
    // for) while out/ is moved away and a link to the input folder put in
    // its place: the copies still go into the folder the run planned for,
    // and no input is written.
    ScopedTempDir work;
    write_file(work.file("T.COD"), shift_table());
    std::string doubtful = make_dbf(3, 2, 10);
    doubtful[0] = 0x30;
    write_file(work.file("A.DBF"), doubtful);
    write_file(work.file("B.DBF"), make_dbf(3, 2, 10));
    fs::create_directory(work.file("out"));
    TerminalProgram run(program_path("sorvel"), {"T.COD", "*.DBF", "out/"}, work.path(), {"TERM=xterm"},
                        TerminalSetup{0, 0, true, true, false});
    ASSERT_TRUE(run.wait_for("(T/N) >"));
    fs::rename(work.file("out"), work.file("planned"));
    fs::create_directory_symlink(work.path(), work.file("out"));
    run.send("T");
    EXPECT_EQ(run.wait(), 0) << escape_bytes(run.out);
    EXPECT_BYTES(doubtful, read_file(work.file("A.DBF")));
    EXPECT_BYTES(make_dbf(3, 2, 10), read_file(work.file("B.DBF")));
    std::string doubtful_recoded = make_dbf(3, 2, 10, true);
    doubtful_recoded[0] = 0x30;
    EXPECT_BYTES(doubtful_recoded, read_file(work.file("planned/A.DBF")));
    EXPECT_BYTES(make_dbf(3, 2, 10, true), read_file(work.file("planned/B.DBF")));
}

