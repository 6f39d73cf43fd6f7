// The I/O fault sweep: each program's main paths run once to count their
// calls of read, write, pread, pwrite, lseek, open, openat, fsync, close,
// copy_file_range, rename and the locks (fopen, fwrite and fclose for qz_doc), then once for every one of those
// calls made to fail. After every run: status 0 or 1 and no crash or
// sanitizer report; status 0 only with every file and every console byte
// as in the clean run; status 1 with one of the program's messages, or
// after a failed console write with every file finished; inputs byte for
// byte as before when an output was given; a copy either absent or whole;
// no file left that the clean run does not leave, but the program's own
// records and temporary files, which the same command run again finishes
// or removes, so that every file is then as after one clean run.
#include "../faults/reliability_files.h"
#include "code_page_bytes.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace reliability;
using Files = std::map<std::string, std::string>;

struct Scenario {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    Files before;                        // the work folder before the run
    std::vector<std::string> kept;       // must stay byte for byte
    std::map<std::string, std::string> recoded; // changed file -> the file it starts from
    std::vector<std::string> messages;   // the program's messages that end a run with 1
    bool program_in_folder = false;      // qz_doc: run a copy beside its description file
    // Large files split into this many ranges (the recoders' test build,
    // PROGRAM_ranges); 0: the shipped program, one range per processor.
    std::size_t ranges = 0;
};

// The program a scenario runs, and the arguments before the scenario's own.
std::string scenario_program(const Scenario& s)
{
    return s.ranges ? ranges_program(s.program) : program_path(s.program);
}

std::string scenario_name(const Scenario& s)
{
    return s.ranges ? std::string(s.what) + ", split into " + std::to_string(s.ranges) : s.what;
}

std::vector<std::string> scenario_args(const Scenario& s)
{
    std::vector<std::string> args;
    if (s.ranges)
        args.push_back(std::to_string(s.ranges));
    args.insert(args.end(), s.args.begin(), s.args.end());
    return args;
}

struct Outcome {
    RunResult result;
    Files files;
    InjectorReport report; // the calls the program made, its fault
    // When the run left files of its own (".lt~..."): the same command run
    // again without a fault, which must finish or remove them.
    std::optional<RunResult> rerun;
    Files rerun_files;
};

bool is_own_leftover(const std::string& name)
{
    return fs::path(name).filename().string().starts_with(".lt~");
}

// The errno each call fails with: what a real disk gives for it.
const std::map<std::string, const char*> fault_errno = {
    {"read", "EIO"}, {"write", "ENOSPC"}, {"pread", "EIO"}, {"pwrite", "ENOSPC"},
    {"lseek", "EIO"}, {"open", "EACCES"}, {"openat", "EACCES"}, {"fsync", "EIO"},
    {"close", "EIO"}, {"copy_file_range", "ENOSPC"}, {"fopen", "EACCES"}, {"fwrite", "ENOSPC"}, {"fclose", "EIO"},
    {"rename", "EIO"}, {"lock", "EIO"}, {"unlink", "EIO"}, {"ftruncate", "EIO"}, {"syncfs", "EIO"},
};

Files files_of(const std::string& dir, const std::string& skip)
{
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(e.path(), dir).string();
        if (e.is_regular_file() && name != skip)
            files[name] = read_file(e.path());
    }
    return files;
}

// Runs the scenario with the nth call of `call` failing (none: nth 0), or,
// with `kill_signal`, with that signal raised just before the call instead.
Outcome run_scenario(const Scenario& s, const std::string& call, long nth, int kill_signal = 0)
{
    ScopedTempDir work, report_dir;
    for (const auto& [name, bytes] : s.before) {
        fs::create_directories(fs::path(work.file(name)).parent_path());
        write_file(work.file(name), bytes);
    }
    RunSpec spec;
    spec.program = scenario_program(s);
    if (s.program_in_folder) {
        fs::copy_file(spec.program, work.file(s.program));
        spec.program = work.file(s.program);
    }
    spec.args = scenario_args(s);
    spec.cwd = work.path();
    spec.stdin_bytes = "T"; // yes to replacing an output named exactly
    const std::string report = report_dir.file("report");
    spec.env = {"LD_PRELOAD=" + fault_library(), "IO_FAULT_REPORT=" + report,
                // The injector stands before a sanitizer's own library.
                "ASAN_OPTIONS=verify_asan_link_order=0"};
    // Several ranges show their progress on a timer: their console calls
    // are not counted, so that every run makes the clean run's calls.
    if (s.ranges > 1)
        spec.env.push_back("IO_FAULT_FILES_ONLY=1");
    if (nth > 0) {
        spec.env.push_back("IO_FAULT_CALL=" + call);
        spec.env.push_back("IO_FAULT_NTH=" + std::to_string(nth));
        spec.env.push_back(kill_signal ? "IO_FAULT_SIGNAL=" + std::to_string(kill_signal)
                                       : std::string("IO_FAULT_ERRNO=") + fault_errno.at(call));
    }
    Outcome o;
    o.result = run_program(spec);
    const std::string skip = s.program_in_folder ? s.program : "";
    o.files = files_of(work.path(), skip);
    o.report = read_report(report);
    if (std::any_of(o.files.begin(), o.files.end(), [](const auto& f) { return is_own_leftover(f.first); })) {
        spec.env = {};
        o.rerun = run_program(spec);
        o.rerun_files = files_of(work.path(), skip);
    }
    return o;
}

bool holds_any(const std::string& out, const std::vector<std::string>& messages)
{
    for (const std::string& m : messages)
        if (out.find(m) != std::string::npos)
            return true;
    return false;
}

// True when the fault was made on standard output (the test's pipe).
bool on_console(const Outcome& o)
{
    return o.report.fault.find(" pipe:[") != std::string::npos;
}

// The checks every program's runs share. Status 0: all as in the clean
// run. Status 1 after a failed console write: every file finished all the
// same (the display is only a display); otherwise a message, and the files
// that must stay as they were. True when the run still needs the program's
// own checks of its outputs.
// The console output without the word that a file changed in place
// unprotected gets, when a fault kept its progress record from being made.
std::string without_unprotected_word(std::string out)
{
    static const std::string word = " - neapsaugotas";
    for (std::size_t at; (at = out.find(word)) != std::string::npos;)
        out.erase(at, word.size());
    return out;
}

// What the same command run again makes of what a failed run left of its
// own: a file with a progress record finished, a copy's pending renames
// finished or its temporary files removed; then those files are as after
// one clean run, and nothing of the program's own is left.
void check_rerun(const Scenario& s, const Outcome& clean, const Outcome& o)
{
    EXPECT_EQ(o.rerun->status, 0) << escape_bytes(o.rerun->out);
    for (const auto& [name, from] : s.recoded) {
        const fs::path path(name);
        const std::string record = (path.parent_path() / (".lt~" + path.filename().string() + ".progress")).string();
        const bool copy = name != from;
        if ((copy || o.files.count(record)) && clean.files.count(name)) {
            EXPECT_TRUE(o.rerun_files.count(name) && o.rerun_files.at(name) == clean.files.at(name))
                << name << ": the next run does not finish what was left: " << escape_bytes(o.rerun->out);
        }
    }
    for (const auto& [name, bytes] : o.rerun_files)
        EXPECT_FALSE(is_own_leftover(name)) << name << " is still there after the next run";
}

// The checks every program's runs share. Status 0: all as in the clean
// run. Status 1 after a failed console write: every file finished all the
// same (the display is only a display); otherwise a message, and the files
// that must stay as they were. True when the run still needs the program's
// own checks of its outputs.
bool check_common(const Scenario& s, const Outcome& clean, const Outcome& o)
{
    if (o.result.status == 0) {
        // Several ranges: the percent display is sampled on a timer, so
        // only its shape is the clean run's.
        if (s.ranges > 1)
            EXPECT_BYTES(percent_shape(clean.result.out), percent_shape(without_unprotected_word(o.result.out)));
        else
            EXPECT_BYTES(clean.result.out, without_unprotected_word(o.result.out));
        EXPECT_TRUE(o.files == clean.files) << "status 0, but the files differ from the clean run";
        return false;
    }
    if (on_console(o)) {
        EXPECT_TRUE(o.files == clean.files) << "a console write failed and the files were not finished";
        return false;
    }
    EXPECT_TRUE(holds_any(o.result.out, s.messages)) << "status 1 without a message: " << escape_bytes(o.result.out);
    for (const auto& [name, bytes] : o.files)
        EXPECT_TRUE(clean.files.count(name) || is_own_leftover(name)) << name << " is left behind";
    if (o.rerun)
        check_rerun(s, clean, o);
    for (const std::string& name : s.kept)
        EXPECT_TRUE(o.files.count(name) && o.files.at(name) == s.before.at(name)) << name << " changed";
    return true;
}

void check_recoder_run(const Scenario& s, const Outcome& clean, const Outcome& o)
{
    if (!check_common(s, clean, o))
        return;
    for (const auto& [name, from] : s.recoded) {
        auto now = o.files.find(name);
        if (now == o.files.end()) {
            EXPECT_TRUE(s.before.count(name) == 0) << name << " was lost";
            continue;
        }
        // A copy is never shortened; each byte is as before or as recoded,
        // or the file is whole as before or as after (a .cpg written anew).
        const std::string& before = s.before.at(from);
        const std::string& after = clean.files.at(name);
        EXPECT_TRUE(now->second == before || now->second == after
                    || each_byte_before_or_after(now->second, before, after))
            << name << " is neither whole nor recoded byte by byte";
    }
}

void check_qz_doc_run(const Scenario& s, const Outcome& clean, const Outcome& o)
{
    const std::string document = "OUT.DOC";
    if (!check_common(s, clean, o))
        return;
    auto now = o.files.find(document);
    auto old = s.before.find(document);
    bool untouched = now == o.files.end() ? old == s.before.end()
                                          : old != s.before.end() && now->second == old->second;
    // The document is renamed into place only when complete: after any
    // failure an existing one is as it was, and none is left otherwise.
    EXPECT_TRUE(untouched) << "a run that failed changed the document";
}

// Runs the scenario clean, then once per counted call with that call
// failing, until a run reports that its call never came; gives the number
// of faulty runs.
long sweep(const Scenario& s, void (*check)(const Scenario&, const Outcome&, const Outcome&))
{
    SCOPED_TRACE(scenario_name(s));
    Outcome clean = run_scenario(s, "", 0);
    EXPECT_EQ(clean.result.status, 0) << escape_bytes(clean.result.out) << clean.result.err;
    return sweep_calls(clean.report.counts, [&](const std::string& call, long nth) {
        Outcome o = run_scenario(s, call, nth);
        EXPECT_TRUE(o.result.status == 0 || o.result.status == 1)
            << "status " << o.result.status << "\n" << o.result.err;
        EXPECT_EQ(o.result.err.find("Sanitizer"), std::string::npos) << o.result.err;
        EXPECT_EQ(o.result.err.find("runtime error"), std::string::npos) << o.result.err;
        if (!o.report.unreached)
            check(s, clean, o);
        return o.report;
    });
}

const std::vector<std::string> recoder_messages = {
    "Kodavimo failas ", "Kodavimo faile ", "Pradinis failas ", ". Klaida - negalima sukurti failo ",
    ".  Disko klaida.", ". Klaida - negalima atidaryti failo.",
    // A memo file that a failing call hides: the table is recoded without it.
    " - memo failas nerastas",
};
const std::vector<std::string> qz_doc_messages = {
    "\r\n Nesurastas ", "  faile nerastas.", "\r\n Klaida generuojant ",
};

// Tables and documents of several transfer blocks, so that a copy and a
// recoding fail in the middle as well as at their ends.
const std::string big_table = make_dbf(1300, 8, 250);
const std::string big_document = make_doc(2600000, false, 300);
const std::string small_table = make_dbf(3, 2, 10);
const std::string small_document = make_doc(200, false, 40);
const std::pair<std::string, std::string> memo_table = make_memo_table(40);
// Large enough (over 8 MiB) to be split into ranges, each recoded by a
// thread of its own.
const std::string ranges_table = make_dbf(4600, 8, 250);
const std::string ranges_document = make_doc(12000000, false, 300);

// Files recoded in ranges in parallel: in place, and copied in one pass,
// split into a given count of ranges whatever the processors, so that every
// machine runs the same lanes: the change in place into one, two and four
// ranges, the copies into four and two.
std::vector<Scenario> range_scenarios()
{
    const Scenario in_place{"sorvel recodes a table of several ranges in place", "sorvel", {"T.COD", "IN.DBF"},
                            {{"T.COD", shift_table()}, {"IN.DBF", ranges_table}}, {"T.COD"},
                            {{"IN.DBF", "IN.DBF"}}, recoder_messages};
    const Scenario table_copy{"sorvel copies a table of several ranges", "sorvel", {"T.COD", "IN.DBF", "OUT.DBF"},
                              {{"T.COD", shift_table()}, {"IN.DBF", ranges_table}}, {"T.COD", "IN.DBF"},
                              {{"OUT.DBF", "IN.DBF"}}, recoder_messages};
    const Scenario document_copy{"timbel copies a document of several ranges", "timbel",
                                 {"T.COD", "IN.DOC", "OUT.DOC"},
                                 {{"T.COD", shift_table()}, {"IN.DOC", ranges_document}}, {"T.COD", "IN.DOC"},
                                 {{"OUT.DOC", "IN.DOC"}}, recoder_messages};
    std::vector<Scenario> scenarios;
    for (auto [kind, ranges] : {std::pair{&in_place, 1}, std::pair{&in_place, 2}, std::pair{&in_place, 4},
                                std::pair{&table_copy, 4}, std::pair{&document_copy, 2}}) {
        scenarios.push_back(*kind);
        scenarios.back().ranges = static_cast<std::size_t>(ranges);
    }
    return scenarios;
}

} // namespace

// A table in CP773 with a .cpg file, recoded in place and into a copy with
// the ready table CP773_CP1257: its mark (byte 29) and the .cpg follow.
std::vector<Scenario> code_page_scenarios()
{
    std::vector<std::string> rows;
    for (const char* value : {"\xC5\xA0iauli\xC5\xB3 gatv\xC4\x97 12", "\xC5\xBD" "emait\xC4\x97 \xC4\x84\xC5\xBE" "uolien\xC4\x97"}) {
        const std::string bytes = iconv_bytes("UTF-8", "CP773", value).value_or("");
        rows.push_back(' ' + bytes + std::string(30 - bytes.size(), ' '));
    }
    const std::string table = make_table(0x03, {{'C', 30}}, rows);
    return {
        {"sorvel recodes a table and its .cpg in place", "sorvel", {"CP773_CP1257", "IN.DBF"},
         {{"IN.DBF", table}, {"IN.cpg", "773\r\n"}}, {}, {{"IN.DBF", "IN.DBF"}, {"IN.cpg", "IN.cpg"}},
         recoder_messages},
        {"sorvel copies a table and its .cpg", "sorvel", {"CP773_CP1257", "IN.DBF", "OUT.DBF"},
         {{"IN.DBF", table}, {"IN.cpg", "773\r\n"}}, {"IN.DBF", "IN.cpg"},
         {{"OUT.DBF", "IN.DBF"}, {"OUT.cpg", "IN.cpg"}}, recoder_messages},
    };
}

TEST(ReliabilityFaults, RecodersLoseNothingWhateverCallFails)
{
    const Scenario scenarios[] = {
        {"sorvel copies a large table", "sorvel", {"T.COD", "IN.DBF", "OUT.DBF"},
         {{"T.COD", shift_table()}, {"IN.DBF", big_table}}, {"T.COD", "IN.DBF"},
         {{"OUT.DBF", "IN.DBF"}}, recoder_messages},
        {"sorvel recodes a pattern in place", "sorvel", {"T", "*"},
         {{"T.COD", shift_table()}, {"A.DBF", small_table}, {"B.DBF", small_table}}, {"T.COD"},
         {{"A.DBF", "A.DBF"}, {"B.DBF", "B.DBF"}}, recoder_messages},
        {"sorvel copies a pattern into a folder", "sorvel", {"T", "in/*", "out/"},
         {{"T.COD", shift_table()}, {"in/A.DBF", small_table}, {"in/B.DBF", small_table}, {"out/x", ""}},
         {"T.COD", "in/A.DBF", "in/B.DBF", "out/x"},
         {{"out/A.DBF", "in/A.DBF"}, {"out/B.DBF", "in/B.DBF"}}, recoder_messages},
        {"sorvel copies a table with its memo file", "sorvel", {"T.COD", "IN.DBF", "OUT.DBF"},
         {{"T.COD", shift_table()}, {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second}},
         {"T.COD", "IN.DBF", "IN.DBT"}, {{"OUT.DBF", "IN.DBF"}, {"OUT.DBT", "IN.DBT"}}, recoder_messages},
        {"sorvel recodes a table and its memo file in place", "sorvel", {"T.COD", "IN.DBF"},
         {{"T.COD", shift_table()}, {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second}},
         {"T.COD"}, {{"IN.DBF", "IN.DBF"}, {"IN.DBT", "IN.DBT"}}, recoder_messages},
        {"timbel copies a large document", "timbel", {"T.COD", "IN.DOC", "OUT.DOC"},
         {{"T.COD", shift_table()}, {"IN.DOC", big_document}}, {"T.COD", "IN.DOC"},
         {{"OUT.DOC", "IN.DOC"}}, recoder_messages},
        {"timbel recodes in place", "timbel", {"T.COD", "IN.DOC"},
         {{"T.COD", shift_table()}, {"IN.DOC", small_document}}, {"T.COD"},
         {{"IN.DOC", "IN.DOC"}}, recoder_messages},
    };
    long runs = 0;
    for (const Scenario& s : scenarios)
        runs += sweep(s, check_recoder_run);
    for (const Scenario& s : code_page_scenarios())
        runs += sweep(s, check_recoder_run);
    RecordProperty("faulty_runs", static_cast<int>(runs));
    EXPECT_GT(runs, 50);
}

TEST(ReliabilityFaults, RangesInParallelLoseNothingWhateverCallFails)
{
    long runs = 0;
    for (const Scenario& s : range_scenarios())
        runs += sweep(s, check_recoder_run);
    RecordProperty("faulty_runs", static_cast<int>(runs));
    EXPECT_GT(runs, 20);
}

TEST(ReliabilityFaults, QzDocFailsWithItsMessageAndLeavesAnOldDocumentUntilCreated)
{
    const std::string ini = read_file(source_path("samples/qz_doc/qz_doc.INI"));
    const std::string doc = read_file(source_path("samples/qz_doc/qz.doc"));
    const Scenario scenarios[] = {
        {"qz_doc writes a new document", "qz_doc", {"needle24", "OUT"},
         {{"qz_doc.INI", ini}, {"qz.doc", doc}}, {"qz_doc.INI", "qz.doc"}, {}, qz_doc_messages, true},
        {"qz_doc writes over an old document", "qz_doc", {"needle24", "OUT"},
         {{"qz_doc.INI", ini}, {"qz.doc", doc}, {"OUT.DOC", "old document\r\n"}},
         {"qz_doc.INI", "qz.doc"}, {}, qz_doc_messages, true},
    };
    long runs = 0;
    for (const Scenario& s : scenarios)
        runs += sweep(s, check_qz_doc_run);
    RecordProperty("faulty_runs", static_cast<int>(runs));
    EXPECT_GT(runs, 10);
}

TEST(ReliabilityFaults, QzDocFailingBeforeItCreatesTheDocumentLeavesTheOldOne)
{
    struct Case { const char* call; const char* path; const char* message; } cases[] = {
        {"open", "qz_doc.INI", "\r\n Nesurastas "},
        {"read", "qz_doc.INI", "\r\n Nesurastas "},
        {"open", "qz.doc", "\r\n Klaida generuojant OUT.DOC fail\xDD."},
        {"read", "qz.doc", "\r\n Klaida generuojant OUT.DOC fail\xDD."},
        {"fwrite", ".tmp", "\r\n Klaida generuojant OUT.DOC fail\xDD."},
        {"fsync", ".tmp", "\r\n Klaida generuojant OUT.DOC fail\xDD."},
        {"fclose", ".tmp", "\r\n Klaida generuojant OUT.DOC fail\xDD."},
    };
    const std::string old_document = "old document\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.path);
        ScopedTempDir work;
        fs::copy_file(program_path("qz_doc"), work.file("qz_doc"));
        write_file(work.file("qz_doc.INI"), read_file(source_path("samples/qz_doc/qz_doc.INI")));
        write_file(work.file("qz.doc"), read_file(source_path("samples/qz_doc/qz.doc")));
        write_file(work.file("OUT.DOC"), old_document);
        RunSpec spec;
        spec.program = work.file("qz_doc");
        spec.args = {"needle24", "OUT"};
        spec.cwd = work.path();
        spec.env = {"LD_PRELOAD=" + fault_library(), "ASAN_OPTIONS=verify_asan_link_order=0",
                    std::string("IO_FAULT_CALL=") + c.call, "IO_FAULT_NTH=1", "IO_FAULT_ERRNO=EACCES",
                    std::string("IO_FAULT_PATH=") + c.path};
        RunResult r = run_program(spec);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << escape_bytes(r.out);
        EXPECT_EQ(read_file(work.file("OUT.DOC")), old_document);
        EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 4)
            << "a temporary file is left";
    }
}

// A signal while the document is written: the temporary file is removed,
// and the old document stays as it was.
TEST(ReliabilityFaults, QzDocEndedBySignalLeavesTheOldDocument)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        ScopedTempDir work;
        fs::copy_file(program_path("qz_doc"), work.file("qz_doc"));
        write_file(work.file("qz_doc.INI"), read_file(source_path("samples/qz_doc/qz_doc.INI")));
        write_file(work.file("qz.doc"), read_file(source_path("samples/qz_doc/qz.doc")));
        write_file(work.file("OUT.DOC"), "old document\r\n");
        RunSpec spec;
        spec.program = work.file("qz_doc");
        spec.args = {"needle24", "OUT"};
        spec.cwd = work.path();
        spec.env = {"LD_PRELOAD=" + fault_library(), "ASAN_OPTIONS=verify_asan_link_order=0",
                    "IO_FAULT_CALL=fwrite", "IO_FAULT_NTH=2", "IO_FAULT_PATH=.tmp",
                    "IO_FAULT_SIGNAL=" + std::to_string(signal_number)};
        RunResult r = run_program(spec);
        EXPECT_EQ(r.status, 128 + signal_number);
        EXPECT_EQ(read_file(work.file("OUT.DOC")), "old document\r\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 4)
            << "a temporary file is left";
    }
}

namespace {

// After a run killed at any moment, and the same command run again when
// the killed run left files of its own: every changed file is as before or
// as after one clean run, never part recoded or recoded twice, and nothing
// of the program's own is left.
void check_killed_run(const Scenario& s, const Outcome& clean, const Outcome& o)
{
    EXPECT_EQ(o.result.status, 128 + SIGKILL);
    const Files& after = o.rerun ? o.rerun_files : o.files;
    if (o.rerun) {
        EXPECT_EQ(o.rerun->status, 0) << escape_bytes(o.rerun->out);
    }
    for (const std::string& name : s.kept)
        EXPECT_TRUE(after.count(name) && after.at(name) == s.before.at(name)) << name << " changed";
    for (const auto& [name, from] : s.recoded) {
        const auto now = after.find(name);
        const auto old = s.before.find(name);
        const bool as_before = now == after.end() ? old == s.before.end()
                                                  : old != s.before.end() && now->second == old->second;
        const bool as_clean = now != after.end() && now->second == clean.files.at(name);
        EXPECT_TRUE(as_before || as_clean) << name << " is neither as before nor as after one run"
                                           << (o.rerun ? ": " + escape_bytes(o.rerun->out) : std::string());
    }
    for (const auto& [name, bytes] : after)
        EXPECT_FALSE(is_own_leftover(name)) << name << " is left";
}

// A kill at every counted call of the scenario's clean run: the runs made.
long kill_sweep(const Scenario& s)
{
    SCOPED_TRACE(scenario_name(s));
    const Outcome clean = run_scenario(s, "", 0);
    EXPECT_EQ(clean.result.status, 0) << escape_bytes(clean.result.out) << clean.result.err;
    if (clean.result.status != 0)
        return 0;
    return sweep_calls(clean.report.counts, [&](const std::string& call, long nth) {
        const Outcome o = run_scenario(s, call, nth, SIGKILL);
        if (!o.report.unreached)
            check_killed_run(s, clean, o);
        return o.report;
    });
}

} // namespace

// A kill at every counted call: of an in-place change of a table with its
// memo file and of a document, of a copy with a memo file, and of qz_doc.
TEST(ReliabilityKills, WhateverMomentAKillComesTheNextRunLeavesEachFileOnceRecoded)
{
    const std::string two_stretch_document = make_doc(12000000, false, 300);
    const std::string ini = read_file(source_path("samples/qz_doc/qz_doc.INI"));
    const std::string doc = read_file(source_path("samples/qz_doc/qz.doc"));
    const Scenario scenarios[] = {
        {"sorvel recodes a table and its memo file in place", "sorvel", {"T.COD", "IN.DBF"},
         {{"T.COD", shift_table()}, {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second}},
         {"T.COD"}, {{"IN.DBF", "IN.DBF"}, {"IN.DBT", "IN.DBT"}}, recoder_messages},
        // Small files of one folder end their changes together, under one
        // record: a kill between any two calls leaves every file once
        // recoded after the next run.
        {"sorvel recodes a batch of tables of one folder in place", "sorvel", {"T", "*"},
         {{"T.COD", shift_table()}, {"A.DBF", small_table}, {"B.DBF", small_table},
          {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second}},
         {"T.COD"}, {{"A.DBF", "A.DBF"}, {"B.DBF", "B.DBF"}, {"IN.DBF", "IN.DBF"}, {"IN.DBT", "IN.DBT"}},
         recoder_messages},
        {"sorvel recodes a large table in place", "sorvel", {"T.COD", "IN.DBF"},
         {{"T.COD", shift_table()}, {"IN.DBF", big_table}}, {"T.COD"}, {{"IN.DBF", "IN.DBF"}}, recoder_messages},
        // Small copies are renamed onto their outputs together.
        {"sorvel copies a batch of tables into a folder over old ones", "sorvel", {"T", "in/*", "out/"},
         {{"T.COD", shift_table()}, {"in/A.DBF", small_table}, {"in/B.DBF", small_table},
          {"out/A.DBF", "old A"}, {"out/B.DBF", "old B"}},
         {"T.COD", "in/A.DBF", "in/B.DBF"}, {{"out/A.DBF", "in/A.DBF"}, {"out/B.DBF", "in/B.DBF"}}, recoder_messages},
        {"sorvel copies a table with its memo file over an old pair", "sorvel", {"T.COD", "IN.DBF", "OUT.DBF"},
         {{"T.COD", shift_table()}, {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second},
          {"OUT.DBF", small_table}, {"OUT.DBT", "old memo file"}},
         {"T.COD", "IN.DBF", "IN.DBT"}, {{"OUT.DBF", "IN.DBF"}, {"OUT.DBT", "IN.DBT"}}, recoder_messages},
        {"timbel recodes a large document in place", "timbel", {"T.COD", "IN.DOC"},
         {{"T.COD", shift_table()}, {"IN.DOC", big_document}}, {"T.COD"}, {{"IN.DOC", "IN.DOC"}}, recoder_messages},
        // Longer than one stretch of the progress record: a kill in the
        // second finds the first synced and the second saved. One range,
        // whatever the processors: several would show their progress on a
        // timer, and the console's calls would differ from run to run.
        {"timbel recodes a document of two stretches in place", "timbel", {"T.COD", "IN.DOC"},
         {{"T.COD", shift_table()}, {"IN.DOC", two_stretch_document}}, {"T.COD"}, {{"IN.DOC", "IN.DOC"}},
         recoder_messages, false, 1},
        {"qz_doc writes over an old document", "qz_doc", {"needle24", "OUT"},
         {{"qz_doc.INI", ini}, {"qz.doc", doc}, {"OUT.DOC", "old document\r\n"}},
         {"qz_doc.INI", "qz.doc"}, {{"OUT.DOC", "OUT.DOC"}}, qz_doc_messages, true},
    };
    long runs = 0;
    for (const Scenario& s : scenarios)
        runs += kill_sweep(s);
    RecordProperty("killed_runs", static_cast<int>(runs));
    EXPECT_GT(runs, 50);
}

// A table recoded with a ready table, its code page mark and its .cpg file
// following the text: a kill at any call leaves the table and its .cpg both
// as before or both as after one run, never one without the other.
TEST(ReliabilityKills, TheMarkAndTheCpgFollowTheTextWhateverMomentAKillComes)
{
    const std::vector<Scenario> scenarios = code_page_scenarios();
    long runs = 0;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        const Outcome clean = run_scenario(s, "", 0);
        ASSERT_EQ(clean.result.status, 0) << escape_bytes(clean.result.out);
        const std::string out = s.args.size() > 2 ? "OUT" : "IN";
        ASSERT_EQ(clean.files.at(out + ".cpg"), "1257\r\n");
        ASSERT_EQ(static_cast<unsigned char>(clean.files.at(out + ".DBF").at(29)), 0xCC);
        runs += sweep_calls(clean.report.counts, [&](const std::string& call, long nth) {
            const Outcome o = run_scenario(s, call, nth, SIGKILL);
            if (!o.report.unreached) {
                check_killed_run(s, clean, o);
                // The pair moves together.
                const Files& after = o.rerun ? o.rerun_files : o.files;
                const auto table_now = after.find(out + ".DBF");
                const bool table_recoded = table_now != after.end() && table_now->second == clean.files.at(out + ".DBF");
                const auto cpg_now = after.find(out + ".cpg");
                const bool cpg_rewritten = cpg_now != after.end() && cpg_now->second == clean.files.at(out + ".cpg");
                EXPECT_EQ(table_recoded, cpg_rewritten) << call << " " << nth;
            }
            return o.report;
        });
    }
    EXPECT_GT(runs, 20);
}

// The same for files recoded in ranges in parallel: a kill in one range
// finds the others' stretches saved, each put back by the next run.
TEST(ReliabilityKills, WhateverMomentAKillComesRangesInParallelAreFinishedOnce)
{
    long runs = 0;
    for (const Scenario& s : range_scenarios())
        runs += kill_sweep(s);
    RecordProperty("killed_runs", static_cast<int>(runs));
    EXPECT_GT(runs, 20);
}


namespace {

// One line of the injector's call trace: the call and the file it worked on
// (for a rename, the new name).
struct TracedCall {
    std::string call;
    std::string path;
};

std::vector<TracedCall> traced_calls(const Scenario& s)
{
    ScopedTempDir work, report_dir;
    for (const auto& [name, bytes] : s.before)
        write_file(work.file(name), bytes);
    RunSpec spec;
    spec.program = scenario_program(s);
    spec.args = scenario_args(s);
    spec.cwd = work.path();
    const std::string trace = report_dir.file("trace");
    spec.env = {"LD_PRELOAD=" + fault_library(), "IO_FAULT_TRACE=" + trace, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult r = run_program(spec);
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    std::vector<TracedCall> calls;
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        TracedCall c;
        std::string nth;
        words >> c.call >> nth >> c.path;
        if (c.call == "rename") {
            std::string arrow;
            words >> arrow >> c.path;
        }
        calls.push_back(c);
    }
    return calls;
}

} // namespace

// A copy with its memo file: both temporary files and the pending record are
// synced (by their own syncs or a sync of their file system) before the
// first of the renames.
TEST(ReliabilityOrder, EveryTemporaryFileIsSyncedBeforeTheFirstRename)
{
    const Scenario s{"sorvel copies a table with its memo file", "sorvel", {"T.COD", "IN.DBF", "OUT.DBF"},
                     {{"T.COD", shift_table()}, {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second}},
                     {}, {}, {}};
    const std::vector<TracedCall> calls = traced_calls(s);
    std::set<std::string> synced;
    std::set<std::string> written;
    std::size_t renames = 0;
    for (const TracedCall& c : calls) {
        const std::string name = fs::path(c.path).filename().string();
        if (c.call == "fsync")
            synced.insert(name);
        else if (c.call == "syncfs")
            synced.insert(written.begin(), written.end());
        else
            written.insert(name);
        if (c.call != "rename" || renames++ > 0)
            continue;
        const auto was_synced = [&](const std::string& prefix, std::string_view suffix) {
            return std::any_of(synced.begin(), synced.end(), [&](const std::string& file) {
                return file.starts_with(prefix) && file.ends_with(suffix);
            });
        };
        EXPECT_TRUE(was_synced(".lt~OUT.DBF~", ".tmp")) << "the table's copy";
        EXPECT_TRUE(was_synced(".lt~OUT.DBT~", ".tmp")) << "the memo file's copy";
        EXPECT_TRUE(was_synced(".lt~OUT.DBF.pending", "")) << "the pending record";
    }
    EXPECT_EQ(renames, 2u);
}

// A change in place: the progress record is synced before each stretch of
// the table or memo file is written, and moves on only once that stretch
// is synced.
// Whatever a change in place writes back into a file comes after the sync
// of the record's log that covers it (the record's own sync, or one of its
// file system), and every file is synced before its record goes. One range,
// so that the trace is one thread's order; the kill and fault sweeps cover
// the ranges.
TEST(ReliabilityOrder, TheProgressRecordIsSyncedBeforeTheBytesItCovers)
{
    const Scenario scenarios[] = {
        {"sorvel recodes a table and its memo file in place", "sorvel", {"T.COD", "IN.DBF"},
         {{"T.COD", shift_table()}, {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second}}, {}, {}, {}},
        {"sorvel recodes two tables of one folder in place", "sorvel", {"T.COD", "*.DBF"},
         {{"T.COD", shift_table()}, {"A.DBF", small_table}, {"IN.DBF", small_table}}, {}, {}, {}},
        {"sorvel recodes a large table in place", "sorvel", {"T.COD", "IN.DBF"},
         {{"T.COD", shift_table()}, {"IN.DBF", big_table}}, {}, {}, {}, false, 1},
        {"timbel recodes a large document in place", "timbel", {"T.COD", "IN.DOC"},
         {{"T.COD", shift_table()}, {"IN.DOC", big_document}}, {}, {}, {}, false, 1},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        bool record_unsynced = false;
        std::set<std::string> files_unsynced;
        int writes = 0, removals = 0;
        for (const TracedCall& c : traced_calls(s)) {
            const bool record = c.path.ends_with(".progress");
            const bool file = c.path.ends_with(".DBF") || c.path.ends_with(".DBT") || c.path.ends_with(".DOC");
            if (c.call == "pwrite" && record) {
                record_unsynced = true;
            } else if ((c.call == "fsync" && record) || c.call == "syncfs") {
                record_unsynced = false;
                if (c.call == "syncfs")
                    files_unsynced.clear();
            } else if (c.call == "pwrite" && file) {
                EXPECT_FALSE(record_unsynced) << "bytes written back before the record's log was synced";
                files_unsynced.insert(c.path);
                ++writes;
            } else if (c.call == "fsync" && file) {
                files_unsynced.erase(c.path);
            } else if (c.call == "unlink" && record) {
                EXPECT_TRUE(files_unsynced.empty()) << "the record went before its files were synced";
                ++removals;
            }
        }
        EXPECT_GT(writes, 0);
        EXPECT_GT(removals, 0);
    }
}

// Where in a trace the first call of a kind comes after `from` (npos: none).
std::size_t next_call(const std::vector<TracedCall>& calls, std::size_t from,
                      const std::function<bool(const TracedCall&)>& is)
{
    for (std::size_t i = from; i < calls.size(); ++i)
        if (is(calls[i]))
            return i;
    return std::string::npos;
}

bool is_folder_sync(const TracedCall& c)
{
    return (c.call == "fsync" && fs::path(c.path).filename().string().starts_with("ltu_test."))
        || c.call == "syncfs";
}

// The folder changes that matter are made durable in their order: a
// progress record's folder synced between its creation and the first write
// it covers, each file synced before the record goes, and the record's
// removal synced before the run ends; a copy's renames synced before its
// pending record goes, and that removal synced too.
TEST(ReliabilityOrder, FolderChangesAreSyncedBeforeTheStepThatReliesOnThem)
{
    const auto call_is = [](const char* call, const char* ending) {
        return [call, ending](const TracedCall& c) { return c.call == call && c.path.ends_with(ending); };
    };
    {
        SCOPED_TRACE("sorvel recodes a table and its memo file in place");
        const Scenario s{"in place", "sorvel", {"T.COD", "IN.DBF"},
                         {{"T.COD", shift_table()}, {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second}},
                         {}, {}, {}};
        const std::vector<TracedCall> calls = traced_calls(s);
        const std::size_t created = next_call(calls, 0, call_is("openat", ".progress"));
        const std::size_t first_write = next_call(calls, 0, [](const TracedCall& c) {
            return c.call == "pwrite" && (c.path.ends_with("/IN.DBF") || c.path.ends_with("/IN.DBT"));
        });
        const std::size_t removed = next_call(calls, 0, call_is("unlink", ".progress"));
        ASSERT_LT(created, first_write);
        ASSERT_LT(first_write, removed);
        EXPECT_LT(next_call(calls, created, is_folder_sync), first_write) << "the record's creation is not durable";
        for (const char* file : {"/IN.DBF", "/IN.DBT"}) {
            std::size_t last_write = 0;
            for (std::size_t i = 0; i < removed; ++i)
                if (calls[i].call == "pwrite" && calls[i].path.ends_with(file))
                    last_write = i;
            const auto synced = [file](const TracedCall& c) {
                return (c.call == "fsync" && c.path.ends_with(file)) || c.call == "syncfs";
            };
            EXPECT_LT(next_call(calls, last_write, synced), removed) << file << " not synced";
        }
        EXPECT_NE(next_call(calls, removed, is_folder_sync), std::string::npos) << "the record's removal";
    }
    {
        SCOPED_TRACE("sorvel copies a table with its memo file");
        const Scenario s{"a copy", "sorvel", {"T.COD", "IN.DBF", "OUT.DBF"},
                         {{"T.COD", shift_table()}, {"IN.DBF", memo_table.first}, {"IN.DBT", memo_table.second}},
                         {}, {}, {}};
        const std::vector<TracedCall> calls = traced_calls(s);
        const std::size_t second_rename = next_call(calls, next_call(calls, 0, call_is("rename", "")) + 1,
                                                    call_is("rename", ""));
        const std::size_t removed = next_call(calls, 0, call_is("unlink", ".pending"));
        ASSERT_LT(second_rename, removed);
        EXPECT_LT(next_call(calls, second_rename, is_folder_sync), removed) << "the renames are not durable";
        EXPECT_NE(next_call(calls, removed, is_folder_sync), std::string::npos) << "the record's removal";
    }
}

namespace {

// The environment of a run that the injector kills just before the `nth`
// call `call` (on a file whose name ends in `path`, when one is given).
std::vector<std::string> kill_at(const std::string& call, int nth, const std::string& path = {})
{
    std::vector<std::string> env = {"LD_PRELOAD=" + fault_library(), "ASAN_OPTIONS=verify_asan_link_order=0",
                                    "IO_FAULT_CALL=" + call, "IO_FAULT_NTH=" + std::to_string(nth),
                                    "IO_FAULT_SIGNAL=" + std::to_string(SIGKILL)};
    if (!path.empty())
        env.push_back("IO_FAULT_PATH=" + path);
    return env;
}

} // namespace

// A copy of a table with its memo file killed at its first rename leaves
// both copies and the pending record; the next run finishes the renames of
// both before it removes the record, so that a kill right then still finds
// the pair together.
TEST(ReliabilityKills, ARunFinishingAPairsRenamesRenamesBoth)
{
    ScopedTempDir clean_dir, work;
    for (const ScopedTempDir* d : {&clean_dir, &work}) {
        write_file(d->file("T.COD"), shift_table());
        write_file(d->file("IN.DBF"), memo_table.first);
        write_file(d->file("IN.DBT"), memo_table.second);
        write_file(d->file("OUT.DBF"), "old table");
        write_file(d->file("OUT.DBT"), "old memo file");
    }
    RunSpec spec;
    spec.program = program_path("sorvel");
    spec.args = {"T.COD", "IN.DBF", "OUT.DBF"};
    spec.stdin_bytes = "T";
    spec.cwd = clean_dir.path();
    ASSERT_EQ(run_program(spec).status, 0);
    spec.cwd = work.path();
    for (const char* call : {"rename", "unlink"}) {
        SCOPED_TRACE(call);
        spec.env = kill_at(call, 1, std::string(call) == "rename" ? "OUT.DBF" : ".pending");
        ASSERT_EQ(run_program(spec).status, 128 + SIGKILL);
    }
    EXPECT_EQ(read_file(work.file("OUT.DBF")), read_file(clean_dir.file("OUT.DBF")));
    EXPECT_EQ(read_file(work.file("OUT.DBT")), read_file(clean_dir.file("OUT.DBT")));
}

// A full batch of small tables of long names, killed once their bytes are
// written but before their record goes: the record names 256 units in a
// header of many pages, and the same command run again leaves every table
// recoded once.
TEST(ReliabilityKills, AFullBatchOfLongNamesIsFinishedOnce)
{
    ScopedTempDir clean_dir, work;
    const std::string long_part(225, 'x');
    for (const ScopedTempDir* d : {&clean_dir, &work}) {
        write_file(d->file("T.COD"), shift_table());
        for (int i = 0; i < 256; ++i)
            write_file(d->file("T" + std::to_string(1000 + i) + long_part + ".DBF"), small_table);
    }
    RunSpec spec;
    spec.program = program_path("sorvel");
    spec.args = {"T", "*"};
    spec.cwd = clean_dir.path();
    ASSERT_EQ(run_program(spec).status, 0);
    spec.cwd = work.path();
    spec.env = kill_at("syncfs", 2);
    ASSERT_EQ(run_program(spec).status, 128 + SIGKILL);
    spec.env = {};
    const RunResult again = run_program(spec);
    EXPECT_EQ(again.status, 0) << escape_bytes(again.out);
    for (int i = 0; i < 256; ++i) {
        const std::string name = "T" + std::to_string(1000 + i) + long_part + ".DBF";
        EXPECT_EQ(read_file(work.file(name)), read_file(clean_dir.file(name))) << name;
    }
    EXPECT_EQ(folder_entries(work.path()), folder_entries(clean_dir.path()));
}

// Two tables too large to wait for each other, killed in the second's
// change: the first one's record stays to the run's end, so the same
// command run again finishes the second and recodes neither twice.
TEST(ReliabilityKills, AFileARunFinishedKeepsItsRecordToTheRunsEnd)
{
    ScopedTempDir work;
    const std::string table = make_dbf(2500, 8, 250);
    write_file(work.file("T.COD"), shift_table());
    write_file(work.file("A.DBF"), table);
    write_file(work.file("B.DBF"), table);
    RunSpec spec;
    spec.program = program_path("sorvel");
    spec.args = {"T", "*"};
    spec.cwd = work.path();
    spec.env = kill_at("pwrite", 2, "/B.DBF");
    ASSERT_EQ(run_program(spec).status, 128 + SIGKILL);
    spec.env = {};
    const RunResult again = run_program(spec);
    EXPECT_EQ(again.status, 0) << escape_bytes(again.out);
    const std::string recoded = make_dbf(2500, 8, 250, true);
    EXPECT_TRUE(read_file(work.file("A.DBF")) == recoded) << "A.DBF is not recoded once";
    EXPECT_TRUE(read_file(work.file("B.DBF")) == recoded) << "B.DBF is not recoded once";
    EXPECT_EQ(folder_entries(work.path()), (std::vector<std::string>{"A.DBF", "B.DBF", "T.COD"}));
}

// A run's changes in one folder, large files and a batch of small ones,
// all go into one record, which goes in one removal at the run's end: a
// cut anywhere before it leaves every file of the run under it. Killed at
// that removal, the same command run again recodes none of them twice.
TEST(ReliabilityKills, ARunsChangesInAFolderShareOneRecord)
{
    ScopedTempDir work, report_dir;
    const std::string large = make_dbf(2500, 8, 250), small = make_dbf(40, 4, 20);
    write_file(work.file("T.COD"), shift_table());
    for (const char* name : {"A.DBF", "C.DBF"})
        write_file(work.file(name), large);
    for (const char* name : {"B.DBF", "D.DBF", "E.DBF"})
        write_file(work.file(name), small);
    RunSpec spec;
    spec.program = program_path("sorvel");
    spec.args = {"T", "*.DBF"};
    spec.cwd = work.path();
    const std::string trace = report_dir.file("trace");
    spec.env = kill_at("unlink", 1, ".progress");
    spec.env.push_back("IO_FAULT_TRACE=" + trace);
    ASSERT_EQ(run_program(spec).status, 128 + SIGKILL);
    std::vector<std::string> records;
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("unlink ") && line.ends_with(".progress"))
            records.push_back(line);
    EXPECT_EQ(records, (std::vector<std::string>{"unlink 1 .lt~A.DBF.progress"}));
    EXPECT_EQ(folder_entries(work.path()),
              (std::vector<std::string>{".lt~A.DBF.progress", "A.DBF", "B.DBF", "C.DBF", "D.DBF", "E.DBF", "T.COD"}));
    spec.env = {};
    const RunResult again = run_program(spec);
    EXPECT_EQ(again.status, 0) << escape_bytes(again.out);
    for (const char* name : {"A.DBF", "C.DBF"})
        EXPECT_TRUE(read_file(work.file(name)) == make_dbf(2500, 8, 250, true)) << name << " is not recoded once";
    for (const char* name : {"B.DBF", "D.DBF", "E.DBF"})
        EXPECT_TRUE(read_file(work.file(name)) == make_dbf(40, 4, 20, true)) << name << " is not recoded once";
    EXPECT_EQ(folder_entries(work.path()),
              (std::vector<std::string>{"A.DBF", "B.DBF", "C.DBF", "D.DBF", "E.DBF", "T.COD"}));
}

// A killed run's record (of today's format, or of format 3), finished by a
// run that has a record of its own in the folder, is added to that one and
// removed at once: killed at the run's one removal, the same command run
// again recodes neither file twice.
TEST(ReliabilityKills, AKilledRunsRecordJoinsTheRecordOfTheRunThatFinishesIt)
{
    for (const bool format_3 : {false, true}) {
        SCOPED_TRACE(format_3 ? "a record of format 3" : "a record of today's format");
        ScopedTempDir work;
        const std::string large = make_dbf(2500, 8, 250), recoded = make_dbf(2500, 8, 250, true);
        write_file(work.file("T.COD"), shift_table());
        write_file(work.file("A.DBF"), large);
        write_file(work.file("C.DBF"), large);
        RunSpec spec;
        spec.program = program_path("sorvel");
        spec.cwd = work.path();
        spec.args = {"T", "C.DBF"};
        spec.env = kill_at("pwrite", 2, "/C.DBF");
        ASSERT_EQ(run_program(spec).status, 128 + SIGKILL);
        ASSERT_TRUE(file_exists(work.file(".lt~C.DBF.progress")));
        if (format_3) {
            const std::string record = as_format_3_record(read_file(work.file(".lt~C.DBF.progress")));
            ASSERT_FALSE(record.empty());
            write_file(work.file(".lt~C.DBF.progress"), record);
        }
        spec.args = {"T", "*.DBF"};
        spec.env = kill_at("unlink", 1, ".lt~A.DBF.progress");
        const RunResult killed = run_program(spec);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << escape_bytes(killed.out);
        EXPECT_EQ(folder_entries(work.path()),
                  (std::vector<std::string>{".lt~A.DBF.progress", "A.DBF", "C.DBF", "T.COD"}));
        spec.env = {};
        const RunResult again = run_program(spec);
        EXPECT_EQ(again.status, 0) << escape_bytes(again.out);
        EXPECT_TRUE(read_file(work.file("A.DBF")) == recoded) << "A.DBF is not recoded once";
        EXPECT_TRUE(read_file(work.file("C.DBF")) == recoded) << "C.DBF is not recoded once";
        EXPECT_EQ(folder_entries(work.path()), (std::vector<std::string>{"A.DBF", "C.DBF", "T.COD"}));
    }
}

// A table that a killed run left half recoded, its log a part of the run's
// record in the folder (named after the run's first table): the same
// command run again finishes it at once, and asks nothing of the page its
// text reads as, half of it the target page's.
TEST(ReliabilityKills, ATableHalfRecodedUnderTheRunsRecordIsFinishedWithoutAQuestion)
{
    const std::string text = iconv_bytes("UTF-8", "CP775", "Šiaulių gatvė 12, Žemaitė Ąžuolienė, Kęstutis Čiurlionis ")
                                 .value_or("");
    ASSERT_FALSE(text.empty());
    std::string value;
    while (value.size() + text.size() <= 200)
        value += text;
    value.resize(200, ' ');
    const std::string table = make_table(0x03, {{'C', 200}}, std::vector<std::string>(30000, ' ' + value));
    ScopedTempDir clean, work;
    for (const ScopedTempDir* d : {&clean, &work})
        for (const char* name : {"A.DBF", "B.DBF"})
            write_file(d->file(name), table);
    RunSpec spec;
    spec.program = program_path("sorvel");
    spec.args = {"CP775_CP1257", "*.DBF"};
    spec.cwd = clean.path();
    ASSERT_EQ(run_program(spec).status, 0);
    spec.cwd = work.path();
    spec.env = kill_at("pwrite", 4, "/B.DBF");
    ASSERT_EQ(run_program(spec).status, 128 + SIGKILL);
    ASSERT_EQ(folder_entries(work.path()), (std::vector<std::string>{".lt~A.DBF.progress", "A.DBF", "B.DBF"}));
    ASSERT_NE(read_file(work.file("B.DBF")), table);
    spec.env = {};
    const RunResult again = run_program(spec);
    EXPECT_EQ(again.status, 0) << escape_bytes(again.out);
    EXPECT_FALSE(again.out.find("tekstas panasus") != std::string::npos) << escape_bytes(again.out);
    EXPECT_TRUE(again.out.find("B.DBF - baigiamas nutrauktas perkodavimas") != std::string::npos)
        << escape_bytes(again.out);
    for (const char* name : {"A.DBF", "B.DBF"})
        EXPECT_TRUE(read_file(work.file(name)) == read_file(clean.file(name))) << name << " is not recoded once";
    EXPECT_EQ(folder_entries(work.path()), (std::vector<std::string>{"A.DBF", "B.DBF"}));
}

// A copy whose input a killed run left half changed in place: the input is
// refused (a copy run only reads its input; its copy would be half
// recoded), and the line says to finish it in place first; a record of a
// file since replaced does not stop the copy, and is left to a change in
// place.
TEST(ReliabilityKills, ACopyOfAFileWithAnUnfinishedChangeRefusesIt)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the file replaced since" : "the same file");
        ScopedTempDir work;
        write_file(work.file("T.COD"), shift_table());
        write_file(work.file("IN.DBF"), big_table);
        RunSpec spec;
        spec.program = program_path("sorvel");
        spec.cwd = work.path();
        spec.args = {"T.COD", "IN.DBF"};
        spec.env = kill_at("pwrite", 2, "/IN.DBF");
        ASSERT_EQ(run_program(spec).status, 128 + SIGKILL);
        ASSERT_TRUE(file_exists(work.file(".lt~IN.DBF.progress")));
        const std::string half_done = read_file(work.file("IN.DBF"));
        if (replaced) {
            write_file(work.file("NEW.DBF"), big_table);
            fs::rename(work.file("NEW.DBF"), work.file("IN.DBF"));
        }
        spec.env = {};
        spec.args = {"T.COD", "IN.DBF", "OUT.DBF"};
        const RunResult r = run_program(spec);
        const std::string recoded = make_dbf(1300, 8, 250, true);
        if (replaced) {
            EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
            EXPECT_EQ(read_file(work.file("IN.DBF")), big_table);
            EXPECT_EQ(read_file(work.file("OUT.DBF")), recoded);
        } else {
            EXPECT_EQ(r.status, 1) << escape_bytes(r.out);
            EXPECT_TRUE(r.out.ends_with("IN.DBF - perkodavimas vietoje nebaigtas: pirma ji baikite be rezultato "
                                        "failo vardo.\r\n"))
                << escape_bytes(r.out);
            EXPECT_EQ(read_file(work.file("IN.DBF")), half_done) << "a copy run changed its input";
            EXPECT_FALSE(file_exists(work.file("OUT.DBF")));
            // Finished in place, then copied.
            spec.args = {"T.COD", "IN.DBF"};
            EXPECT_EQ(run_program(spec).status, 0);
            EXPECT_EQ(read_file(work.file("IN.DBF")), recoded);
        }
        const std::vector<std::string> left = replaced
            ? std::vector<std::string>{".lt~IN.DBF.progress", "IN.DBF", "OUT.DBF", "T.COD"}
            : std::vector<std::string>{"IN.DBF", "T.COD"};
        EXPECT_EQ(folder_entries(work.path()), left);
    }
}
