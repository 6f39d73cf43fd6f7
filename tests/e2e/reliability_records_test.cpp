// The recovery records and temporary files of the programs, as another user
// of a shared folder could plant them or as they could be found: another
// owner, mode 0644, a link, a FIFO, a folder, two links, names outside the
// record's folder, a newer format. Run by the victim and by root, each
// program leaves every file as it was and names the record in its line.
// Then runs that overlap in every order: each output whole, each file
// recoded once, no live temporary file removed. Then changes in place cut
// short and finished by the file's content wherever it was put since, or
// left alone when it was changed since; and records of the older formats,
// finished as before.
#include "../faults/reliability_files.h"
#include "block_io.h"
#include "progress_record.h"
#include "whole_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

using namespace reliability;

namespace {

// A clean-up command (an unmount, a loop device let go): a failure leaves
// nothing for the test to judge, but is said.
void clean_up_with(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "clean-up failed: %s\n", command.c_str());
}

namespace fs = std::filesystem;

constexpr long attacker = 2001;
constexpr long victim = 2002;

// A pending record's checksum, as the programs write it.
std::uint64_t fnv1a(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037u;
    for (char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return h;
}

std::string field(std::string_view text)
{
    std::string f;
    for (int i = 0; i < 4; ++i)
        f += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
    return f + std::string(text);
}

// A whole pending record of `version` whose body is `fields`.
std::string pending_record(int version, const std::string& fields)
{
    std::string record = "LT-PENDING " + std::to_string(version) + "\n" + fields;
    const std::uint64_t sum = fnv1a(record);
    for (int i = 0; i < 8; ++i)
        record += static_cast<char>((sum >> (8 * i)) & 0xFF);
    return record;
}

// Every entry of a folder, to the last bit: its kind and mode, its owner,
// and its bytes or a link's target.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
        if (S_ISREG(st.st_mode))
            what += read_file(e.path());
        else if (S_ISLNK(st.st_mode))
            what += fs::read_symlink(e.path()).string();
        entries[e.path().filename().string()] = what;
    }
    return entries;
}

void own(const std::string& path, long uid, mode_t mode)
{
    ASSERT_EQ(lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)), 0) << path;
    if (!fs::is_symlink(path)) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }
}

// A shared folder of mode 1777, as the system's temporary folder is, with
// the victim's files in it.
struct SharedFolder {
    ScopedTempDir top;
    std::string dir = top.file("shared");
    std::string home = top.file("home");

    SharedFolder()
    {
        fs::permissions(top.path(), fs::perms(0755));
        fs::create_directory(dir);
        own(dir, 0, 01777);
        const std::string config = home + "/.config/lt_office_utilities";
        fs::create_directories(config);
        write_file(config + "/qz_doc.INI", read_file(source_path("tests/fixtures/qz_doc/qz_doc.INI")));
        for (const auto& e : fs::recursive_directory_iterator(home))
            own(e.path(), victim, e.is_directory() ? 0755 : 0644);
        own(home, victim, 0755);
        put("SH.COD", shift_table());
        put("V.DBF", make_dbf(3, 2, 10));
        put("D.DOC", make_doc(300));
        put("qz.doc", read_file(source_path("tests/fixtures/qz_doc/qz.doc")));
        put("KEEP.TXT", "the victim's own\r\n");
    }
    void put(const std::string& name, const std::string& bytes, long uid = victim, mode_t mode = 0644) const
    {
        write_file(dir + "/" + name, bytes);
        own(dir + "/" + name, uid, mode);
    }
    RunResult run(long user, const std::string& program, const std::vector<std::string>& args,
                  const std::string& keys = "") const
    {
        RunSpec spec;
        spec.stdin_bytes = keys;
        spec.program = program_path(program);
        spec.args = args;
        spec.cwd = dir;
        spec.user = user;
        spec.env = {"HOME=" + home, "XDG_CONFIG_HOME="};
        return run_program(spec);
    }
};

// What a planted file of a record's or temporary file's name is.
struct Planted {
    const char* what;
    // Makes it, under `name`, in the shared folder.
    void (*make)(const SharedFolder& shared, const std::string& name);
    const char* why; // the words of the line that say why it is refused
};

void another_owner(const SharedFolder& s, const std::string& name)
{
    s.put(name, "LT-PROGRESS 1\n" + std::string(8192, 'x'), attacker, 0600);
}
void mode_0644(const SharedFolder& s, const std::string& name)
{
    s.put(name, "LT-PROGRESS 1\n", victim, 0644);
}
void a_link(const SharedFolder& s, const std::string& name)
{
    fs::create_symlink("KEEP.TXT", s.dir + "/" + name);
    own(s.dir + "/" + name, attacker, 0777);
}
void a_fifo(const SharedFolder& s, const std::string& name)
{
    ASSERT_EQ(mkfifo((s.dir + "/" + name).c_str(), 0600), 0);
    own(s.dir + "/" + name, attacker, 0600);
}
void a_folder(const SharedFolder& s, const std::string& name)
{
    fs::create_directory(s.dir + "/" + name);
    own(s.dir + "/" + name, attacker, 0700);
}
void two_links(const SharedFolder& s, const std::string& name)
{
    s.put("A.TXT", "the attacker's\n", attacker, 0600);
    fs::create_hard_link(s.dir + "/A.TXT", s.dir + "/" + name);
}

const Planted planted_files[] = {
    {"another user's file", another_owner, "(kito naudotojo, savininkas 2001)"},
    {"the user's own of mode 0644", mode_0644, "(teises 0644, savininkas 2002)"},
    {"another user's link", a_link, "(simboline nuoroda, savininkas 2001)"},
    {"a FIFO", a_fifo, "(kanalas, savininkas 2001)"},
    {"a folder", a_folder, "(aplankas, savininkas 2001)"},
    {"a file of two links", two_links, "(keli vardai, savininkas 2001)"},
};

// A program's run and the names of its records and temporary files.
struct ProgramRun {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> own_files; // each planted in turn
};

const ProgramRun runs[] = {
    {"sorvel in place", "sorvel", {"SH.COD", "V.DBF"}, {".lt~V.DBF.progress"}},
    {"sorvel into a copy", "sorvel", {"SH.COD", "V.DBF", "O.DBF"},
     {".lt~O.DBF.pending", ".lt~O.DBF~output.tmp", ".lt~O.DBF~abcdef.tmp", ".lt~V.DBF.progress"}},
    {"timbel in place", "timbel", {"SH.COD", "D.DOC"}, {".lt~D.DOC.progress"}},
    {"qz_doc", "qz_doc", {"laser1", "O"}, {".lt~O.DOC.pending", ".lt~O.DOC~output.tmp"}},
};

bool running_as_root()
{
    return geteuid() == 0;
}

} // namespace

// Every planted kind, under every name a run acts on, for the victim and
// for root: nothing changes, the status is 1, the line names the file and
// says why.
TEST(ReliabilityRecords, PlantedFilesAreNeverActedOnAndTheLineSaysWhose)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to be two users";
    for (const Planted& p : planted_files)
        for (const ProgramRun& r : runs)
            for (const std::string& name : r.own_files)
                for (const long user : {victim, 0L}) {
                    SCOPED_TRACE(std::string(p.what) + " as " + name + ", " + r.what + " by "
                                 + (user ? "the victim" : "root"));
                    SharedFolder shared;
                    p.make(shared, name);
                    const auto before = snapshot(shared.dir);
                    const RunResult result = shared.run(user, r.program, r.args);
                    EXPECT_EQ(result.status, 1) << escape_bytes(result.out);
                    EXPECT_NE(result.out.find(name + " " + p.why), std::string::npos) << escape_bytes(result.out);
                    EXPECT_EQ(snapshot(shared.dir), before);
                }
}

// Records of the running user that name what a record may not: a target
// outside the folder, a file that is not its target's temporary file, a
// folder that is not the record's own (a version 1 record); another user's
// file as the target. Each is kept, and its output left alone.
TEST(ReliabilityRecords, APendingRecordNamesOnlyItsOwnFolder)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to be two users";
    const std::string temp = ".lt~O.DBF~output.tmp";
    const struct {
        const char* what;
        std::string record;
        const char* why;
    } cases[] = {
        {"a target in the folder above", pending_record(2, field(temp) + field("../KEEP.TXT") + field("\x80\x01")),
         "nurodo failus, kuriu negali nurodyti"},
        {"an absolute target", pending_record(2, field(temp) + field("/etc/KEEP.TXT") + field("\x80\x01")),
         "nurodo failus, kuriu negali nurodyti"},
        {"another file as the temporary file",
         pending_record(2, field("KEEP.TXT") + field("O.DBF") + field("\x80\x01")),
         "nurodo failus, kuriu negali nurodyti"},
        {"two folders in a version 1 record",
         pending_record(1, field("/a/") + field(temp) + field("O.DBF") + field("/b/") + field(".lt~O.DBT~output.tmp")
                               + field("O.DBT")),
         "nurodo failus, kuriu negali nurodyti"},
        {"another user's file as the target",
         pending_record(2, field(".lt~A.TXT~output.tmp") + field("A.TXT") + field("\x80\x01")),
         "nurodo svetima faila A.TXT, savininkas 2001"},
        {"a newer format", "LT-PENDING 3\nwhatever it holds", "yra naujesnes programos (formatas 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolder shared;
        shared.put(temp, "the temporary file", victim, 0644);
        shared.put(".lt~A.TXT~output.tmp", "the victim's", victim, 0644);
        shared.put("A.TXT", "the attacker's", attacker, 0644);
        shared.put(".lt~O.DBF.pending", c.record, victim, 0600);
        const auto before = snapshot(shared.dir);
        const RunResult result = shared.run(victim, "sorvel", {"SH.COD", "V.DBF", "O.DBF"});
        EXPECT_EQ(result.status, 1) << escape_bytes(result.out);
        EXPECT_NE(result.out.find("O.DBF - "), std::string::npos) << escape_bytes(result.out);
        EXPECT_NE(result.out.find(c.why), std::string::npos) << escape_bytes(result.out);
        EXPECT_EQ(snapshot(shared.dir), before);
    }
}

// Root copies into a shared folder where another user's link has the
// output's name: the link is not followed, the file it points to stays.
TEST(ReliabilityRecords, AnotherUsersLinkAsTheOutputIsNeverFollowed)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to be two users";
    SharedFolder shared;
    fs::create_symlink("KEEP.TXT", shared.dir + "/O.DBF");
    own(shared.dir + "/O.DBF", attacker, 0777);
    fs::create_symlink("KEEP.TXT", shared.dir + "/O.DOC");
    own(shared.dir + "/O.DOC", attacker, 0777);
    const auto before = snapshot(shared.dir);
    RunResult r = shared.run(0, "sorvel", {"SH.COD", "V.DBF", "O.DBF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("O.DBF yra kito naudotojo nuoroda: failas paliktas."), std::string::npos)
        << escape_bytes(r.out);
    r = shared.run(0, "qz_doc", {"laser1", "O"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("O.DOC - kito naudotojo nuoroda: failas paliktas."), std::string::npos)
        << escape_bytes(r.out);
    EXPECT_EQ(snapshot(shared.dir), before);
    // The user's own link is followed, as before.
    fs::remove(shared.dir + "/O.DBF");
    shared.put("KEEP.DBF", "old", 0, 0644);
    fs::create_symlink("KEEP.DBF", shared.dir + "/O.DBF");
    EXPECT_EQ(shared.run(0, "sorvel", {"SH.COD", "V.DBF", "O.DBF"}, "T").status, 0);
    EXPECT_EQ(read_file(shared.dir + "/KEEP.DBF"), make_dbf(3, 2, 10, true));
}

namespace {

// A run of the programs, stopped by the fault injector at its `nth` call
// `call` (SIGSTOP raised there), to be let go on later.
class StoppedRun {
public:
    StoppedRun(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
               const std::string& call, long nth)
    {
        m_out = m_report.file("out");
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            exec_in(cwd, program_path(program), args,
                    {"LD_PRELOAD=" + fault_library(), "ASAN_OPTIONS=verify_asan_link_order=0",
                     "IO_FAULT_CALL=" + call, "IO_FAULT_NTH=" + std::to_string(nth),
                     "IO_FAULT_SIGNAL=" + std::to_string(SIGSTOP), "IO_FAULT_REPORT=" + m_report.file("report")});
        }
        int status = 0;
        m_stopped = waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
        if (!m_stopped)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // False when the run ended before its call came.
    bool stopped() const { return m_stopped; }
    // Lets it go on to its end: its status.
    int finish()
    {
        if (m_stopped) {
            kill(m_pid, SIGCONT);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_stopped = false;
        }
        return m_status;
    }
    std::string out() const { return read_file(m_out); }

private:
    ScopedTempDir m_report;
    std::string m_out;
    pid_t m_pid = -1;
    bool m_stopped = false;
    int m_status = -1;
};

RunResult run_in(const std::string& cwd, const std::string& program, const std::vector<std::string>& args)
{
    RunSpec spec;
    spec.program = program_path(program);
    spec.args = args;
    spec.cwd = cwd;
    return run_program(spec);
}

} // namespace

// Two runs of one pattern in place, the second started while the first is
// held at each of its calls in turn: each file is recoded exactly once.
TEST(ReliabilityRecords, TwoRunsOfOnePatternRecodeEachFileOnce)
{
    const std::vector<std::string> names = {"A.DBF", "B.DBF", "C.DBF"};
    const std::string before = make_dbf(40, 2, 10), after = make_dbf(40, 2, 10, true);
    // From its first lock on: a run held before it has planned is a run
    // after the other.
    for (const char* call : {"lock", "pwrite", "fsync", "unlink"})
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
            ScopedTempDir work;
            write_file(work.file("SH.COD"), shift_table());
            for (const std::string& n : names)
                write_file(work.file(n), before);
            StoppedRun first(work.path(), "sorvel", {"SH.COD", "*.DBF"}, call, nth);
            if (!first.stopped())
                break;
            const RunResult second = run_in(work.path(), "sorvel", {"SH.COD", "*.DBF"});
            const int first_status = first.finish();
            EXPECT_TRUE(first_status == 0 || first_status == 1) << escape_bytes(first.out());
            EXPECT_TRUE(second.status == 0 || second.status == 1) << escape_bytes(second.out);
            for (const std::string& n : names)
                EXPECT_EQ(read_file(work.file(n)), after)
                    << n << "\nfirst: " << escape_bytes(first.out()) << "\nsecond: " << escape_bytes(second.out);
            EXPECT_EQ(folder_entries(work.path()), (std::vector<std::string>{"A.DBF", "B.DBF", "C.DBF", "SH.COD"}));
        }
}

// Two copies into one output, the second started while the first is held
// at each of its calls: the second never removes, finishes or replaces what
// the first writes (it reports the output busy), and the output is whole.
TEST(ReliabilityRecords, TwoCopiesIntoOneOutputNeverTouchEachOthersFiles)
{
    const auto [table, memo] = make_memo_table(6);
    const std::string recoded_table = recoded_by_field_rule(table);
    for (const char* call : {"openat", "lock", "pwrite", "write", "fsync", "rename", "unlink"})
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
            ScopedTempDir work;
            write_file(work.file("SH.COD"), shift_table());
            write_file(work.file("IN.DBF"), table);
            write_file(work.file("IN.DBT"), memo);
            fs::create_directory(work.file("out"));
            StoppedRun first(work.path(), "sorvel", {"SH.COD", "IN.DBF", "out/"}, call, nth);
            if (!first.stopped())
                break;
            const RunResult second = run_in(work.path(), "sorvel", {"SH.COD", "IN.DBF", "out/"});
            const bool second_wrote = second.status == 0;
            if (!second_wrote) {
                EXPECT_NE(second.out.find("uzimtas kitos programos"), std::string::npos) << escape_bytes(second.out);
            }
            EXPECT_EQ(first.finish(), 0) << escape_bytes(first.out()) << "\nsecond: " << escape_bytes(second.out);
            EXPECT_EQ(read_file(work.file("out/IN.DBF")), recoded_table);
            EXPECT_EQ(folder_entries(work.file("out")), (std::vector<std::string>{"IN.DBF", "IN.DBT"}));
        }
}

namespace {

// The code table that undoes the shift table: b -> a, ..., a -> z.
std::string back_table()
{
    std::string t;
    for (int c = 'a'; c <= 'z'; ++c)
        t += std::to_string(c == 'z' ? 'a' : c + 1) + " " + std::to_string(c) + "\r\n";
    return t;
}

RunResult run_with_faults(const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& faults)
{
    RunSpec spec;
    spec.program = program_path(program);
    spec.args = args;
    spec.cwd = cwd;
    spec.env = {"LD_PRELOAD=" + fault_library(), "ASAN_OPTIONS=verify_asan_link_order=0"};
    spec.env.insert(spec.env.end(), faults.begin(), faults.end());
    return run_program(spec);
}

// A tmpfs of `size` mounted for a test (by root) in a folder of its own,
// unmounted at its end.
class Tmpfs {
public:
    explicit Tmpfs(const std::string& size)
    {
        fs::create_directory(m_path);
        if (!running_as_root())
            m_why_not = "needs root, to mount a file system";
        else if (std::system(("mount -t tmpfs -o size=" + size + " tmpfs " + m_path + " 2>/dev/null").c_str()) != 0)
            m_why_not = "no tmpfs could be mounted here";
    }
    ~Tmpfs()
    {
        if (m_why_not.empty())
            clean_up_with("umount " + m_path);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    const std::string& path() const { return m_path; }
    // Why it is not mounted: "" when it is.
    const std::string& why_not() const { return m_why_not; }

private:
    ScopedTempDir m_top;
    std::string m_path = m_top.file("disk");
    std::string m_why_not;
};

} // namespace

// A copy's second rename fails, and again when tried once more at once: the
// line says the copy is unfinished and that the next run finishes it, which
// it does. Failing once, the retry makes the copy whole.
TEST(ReliabilityRecords, ARenameThatFailsAfterTheFirstIsFinishedByTheNextRun)
{
    const auto [table, memo] = make_memo_table(6);
    for (const char* times : {"1", "2"}) {
        SCOPED_TRACE(std::string("the rename fails ") + times + " times");
        ScopedTempDir work;
        write_file(work.file("SH.COD"), shift_table());
        write_file(work.file("IN.DBF"), table);
        write_file(work.file("IN.DBT"), memo);
        fs::create_directory(work.file("out"));
        const RunResult r = run_with_faults(work.path(), "sorvel", {"SH.COD", "IN.DBF", "out/"},
                                            {"IO_FAULT_CALL=rename", "IO_FAULT_NTH=2", std::string("IO_FAULT_TIMES=") + times});
        if (std::string(times) == "1") {
            EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
        } else {
            EXPECT_EQ(r.status, 1) << escape_bytes(r.out);
            EXPECT_TRUE(r.out.ends_with(". Klaida - kopija out/IN.DBF nebaigta: ja uzbaigs kitas paleidimas.\r\n"))
                << escape_bytes(r.out);
            const RunResult again = run_in(work.path(), "sorvel", {"SH.COD", "IN.DBF", "out/"});
            EXPECT_EQ(again.status, 0) << escape_bytes(again.out);
            EXPECT_NE(again.out.find("out/IN.DBF - baigtas nutrauktas kopijavimas\r\n"), std::string::npos)
                << escape_bytes(again.out);
        }
        EXPECT_EQ(read_file(work.file("out/IN.DBF")), recoded_by_field_rule(table));
        EXPECT_EQ(folder_entries(work.file("out")), (std::vector<std::string>{"IN.DBF", "IN.DBT"}));
    }
}

// A change killed half way with one table, then the reverse table: the
// change begun is finished with its own table, named in the line, and the
// reverse table then applied, so that the file is as it was.
TEST(ReliabilityRecords, TheReverseTableUndoesAChangeThatAKillCutShort)
{
    const std::string table = make_dbf(1300, 8, 250);
    ScopedTempDir work;
    write_file(work.file("SH.COD"), shift_table());
    write_file(work.file("BACK.COD"), back_table());
    write_file(work.file("IN.DBF"), table);
    const RunResult killed = run_with_faults(work.path(), "sorvel", {"SH.COD", "IN.DBF"},
                                             {"IO_FAULT_CALL=pwrite", "IO_FAULT_NTH=2", "IO_FAULT_PATH=/IN.DBF",
                                              "IO_FAULT_SIGNAL=" + std::to_string(SIGKILL)});
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_NE(read_file(work.file("IN.DBF")), table);
    const RunResult r = run_in(work.path(), "sorvel", {"BACK.COD", "IN.DBF"});
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    EXPECT_NE(r.out.find("IN.DBF - baigiamas nutrauktas perkodavimas su kita lentele SH.COD"), std::string::npos)
        << escape_bytes(r.out);
    EXPECT_EQ(read_file(work.file("IN.DBF")), table);
    EXPECT_EQ(folder_entries(work.path()), (std::vector<std::string>{"BACK.COD", "IN.DBF", "SH.COD"}));
}

// A change in place on a disk with no room for its progress record: the
// record is given up before the change begins and the file is changed
// unprotected, as in a folder that takes no new file.
TEST(ReliabilityRecords, NoRoomForTheRecordChangesTheFileUnprotected)
{
    const Tmpfs small_disk("4m");
    if (!small_disk.why_not().empty())
        GTEST_SKIP() << small_disk.why_not();
    const std::string& disk = small_disk.path();
    const std::string table = make_dbf(1300, 8, 250);
    write_file(disk + "/SH.COD", shift_table());
    write_file(disk + "/IN.DBF", table);
    // The disk filled to its last block: the record can be created, but
    // takes no room.
    // dd ends with an error once the disk is full, as it is meant to.
    if (std::system(("dd if=/dev/zero of=" + disk + "/FILL bs=4096 2>/dev/null").c_str()) == 0)
        ADD_FAILURE() << "the disk never filled";
    const RunResult r = run_in(disk, "sorvel", {"SH.COD", "IN.DBF"});
    const std::string after = read_file(disk + "/IN.DBF");
    const std::vector<std::string> left = folder_entries(disk);
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    EXPECT_NE(r.out.find("IN.DBF - neapsaugotas"), std::string::npos) << escape_bytes(r.out);
    EXPECT_EQ(after, make_dbf(1300, 8, 250, true));
    EXPECT_EQ(left, (std::vector<std::string>{"FILL", "IN.DBF", "SH.COD"}));
}

// A crash state built by hand: a change finished, but a power cut undid its
// record's removal (the record comes back as it was during the change).
// The same command finishes nothing twice; the reverse table undoes.
TEST(ReliabilityRecords, ARecordThatAPowerCutBroughtBackNeverRecodesTwice)
{
    const std::string table = make_dbf(1300, 8, 250);
    const std::string recoded = make_dbf(1300, 8, 250, true);
    for (const char* then : {"SH.COD", "BACK.COD"}) {
        SCOPED_TRACE(std::string("then ") + then);
        ScopedTempDir work;
        write_file(work.file("SH.COD"), shift_table());
        write_file(work.file("BACK.COD"), back_table());
        write_file(work.file("IN.DBF"), table);
        ASSERT_EQ(run_with_faults(work.path(), "sorvel", {"SH.COD", "IN.DBF"},
                                  {"IO_FAULT_CALL=pwrite", "IO_FAULT_NTH=2", "IO_FAULT_PATH=/IN.DBF",
                                   "IO_FAULT_SIGNAL=" + std::to_string(SIGKILL)})
                      .status,
                  128 + SIGKILL);
        const std::string record = read_file(work.file(".lt~IN.DBF.progress"));
        ASSERT_EQ(run_in(work.path(), "sorvel", {"SH.COD", "IN.DBF"}).status, 0);
        ASSERT_EQ(read_file(work.file("IN.DBF")), recoded);
        write_file(work.file(".lt~IN.DBF.progress"), record);
        ASSERT_EQ(chmod(work.file(".lt~IN.DBF.progress").c_str(), 0600), 0);
        const RunResult r = run_in(work.path(), "sorvel", {then, "IN.DBF"});
        EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
        EXPECT_EQ(read_file(work.file("IN.DBF")), std::string(then) == "SH.COD" ? recoded : table);
        EXPECT_EQ(folder_entries(work.path()), (std::vector<std::string>{"BACK.COD", "IN.DBF", "SH.COD"}));
    }
}

namespace {

// An exFAT file system in a file, mounted through FUSE: every file of it has
// the mount's mode, whatever chmod asks, as on a stick.
class ExfatStick {
public:
    ExfatStick()
    {
        const std::string image = m_top.file("stick.img");
        m_mount = m_top.file("stick");
        fs::create_directory(m_mount);
        const std::string make = "truncate -s 64M " + image + " && mkfs.exfat " + image + " >/dev/null 2>&1";
        if (!running_as_root() || std::system(make.c_str()) != 0)
            return;
        std::FILE* loop = popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
        char name[64] = {};
        if (loop && std::fgets(name, sizeof name, loop))
            m_loop = std::string(name, strcspn(name, "\n"));
        if (loop)
            pclose(loop);
        m_mounted = !m_loop.empty()
            && std::system(("mount.exfat-fuse " + m_loop + " " + m_mount + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~ExfatStick()
    {
        if (m_mounted)
            clean_up_with("umount " + m_mount);
        if (!m_loop.empty())
            clean_up_with("losetup -d " + m_loop);
    }
    bool mounted() const { return m_mounted; }
    const std::string& path() const { return m_mount; }

private:
    ScopedTempDir m_top;
    std::string m_mount;
    std::string m_loop;
    bool m_mounted = false;
};

} // namespace

// On a file system that keeps no modes (every file 0777 on an exFAT stick),
// the records are still the user's own: a change in place killed half way
// is finished, and a copy with its memo file killed between its renames is
// finished, by the next run.
TEST(ReliabilityRecords, RecordsOnAStickWithoutModesAreFinished)
{
    ExfatStick stick;
    if (!stick.mounted())
        GTEST_SKIP() << "needs root, mkfs.exfat (exfatprogs) and mount.exfat-fuse (exfat-fuse)";
    const std::string dir = stick.path();
    write_file(dir + "/SH.COD", shift_table());
    write_file(dir + "/IN.DBF", make_dbf(1300, 8, 250));
    const RunResult killed = run_with_faults(dir, "sorvel", {"SH.COD", "IN.DBF"},
                                             {"IO_FAULT_CALL=pwrite", "IO_FAULT_NTH=2", "IO_FAULT_PATH=/IN.DBF",
                                              "IO_FAULT_SIGNAL=" + std::to_string(SIGKILL)});
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_TRUE(file_exists(dir + "/.lt~IN.DBF.progress"));
    RunResult r = run_in(dir, "sorvel", {"SH.COD", "IN.DBF"});
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    EXPECT_NE(r.out.find("IN.DBF - baigiamas nutrauktas perkodavimas"), std::string::npos) << escape_bytes(r.out);
    EXPECT_EQ(read_file(dir + "/IN.DBF"), make_dbf(1300, 8, 250, true));

    const auto [table, memo] = make_memo_table(6);
    write_file(dir + "/M.DBF", table);
    write_file(dir + "/M.DBT", memo);
    fs::create_directory(dir + "/out");
    ASSERT_EQ(run_with_faults(dir, "sorvel", {"SH.COD", "M.DBF", "out/"},
                              {"IO_FAULT_CALL=rename", "IO_FAULT_NTH=2", "IO_FAULT_SIGNAL=" + std::to_string(SIGKILL)})
                  .status,
              128 + SIGKILL);
    r = run_in(dir, "sorvel", {"SH.COD", "M.DBF", "out/"});
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    EXPECT_NE(r.out.find("out/M.DBF - baigtas nutrauktas kopijavimas"), std::string::npos) << escape_bytes(r.out);
    EXPECT_EQ(read_file(dir + "/out/M.DBF"), recoded_by_field_rule(table));
    EXPECT_EQ(folder_entries(dir + "/out"), (std::vector<std::string>{"M.DBF", "M.DBT"}));
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"IN.DBF", "M.DBF", "M.DBT", "SH.COD", "out"}));
}

// A change killed under one name of the file, then run under another: a
// link to it in another folder, a hard link beside it, its name after mv.
// The record lies beside the file and is found by the file it names, so
// the change is finished once, never begun again.
TEST(ReliabilityRecords, TheRecordIsFoundUnderAnyNameOfTheFile)
{
    const std::string table = make_dbf(1300, 8, 250), recoded = make_dbf(1300, 8, 250, true);
    const struct {
        const char* what;
        const char* killed_as;
        const char* then_as;
        void (*make)(const ScopedTempDir& work);
    } cases[] = {
        {"a link into another folder", "L.DBF", "sub/X.DBF",
         [](const ScopedTempDir& w) { fs::create_symlink("sub/X.DBF", w.file("L.DBF")); }},
        {"a hard link beside it", "H.DBF", "sub/X.DBF",
         [](const ScopedTempDir& w) { fs::create_hard_link(w.file("sub/X.DBF"), w.file("sub/H.DBF")); }},
        {"its name after mv", "sub/X.DBF", "sub/Y.DBF", [](const ScopedTempDir&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir work;
        write_file(work.file("SH.COD"), shift_table());
        fs::create_directory(work.file("sub"));
        write_file(work.file("sub/X.DBF"), table);
        c.make(work);
        const std::string killed_cwd = std::string(c.killed_as) == "H.DBF" ? work.file("sub") : work.path();
        const std::string cod = std::string(c.killed_as) == "H.DBF" ? "../SH.COD" : "SH.COD";
        ASSERT_EQ(run_with_faults(killed_cwd, "sorvel", {cod, c.killed_as},
                                  {"IO_FAULT_CALL=pwrite", "IO_FAULT_NTH=2", "IO_FAULT_PATH=.DBF",
                                   "IO_FAULT_SIGNAL=" + std::to_string(SIGKILL)})
                      .status,
                  128 + SIGKILL);
        if (std::string(c.then_as) == "sub/Y.DBF")
            fs::rename(work.file("sub/X.DBF"), work.file("sub/Y.DBF"));
        const RunResult r = run_in(work.path(), "sorvel", {"SH.COD", c.then_as});
        EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
        EXPECT_NE(r.out.find(std::string(c.then_as) + " - baigiamas nutrauktas perkodavimas"), std::string::npos)
            << escape_bytes(r.out);
        EXPECT_EQ(read_file(work.file(c.then_as)), recoded);
        for (const auto& e : fs::recursive_directory_iterator(work.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".lt~")) << e.path();
    }
}

// A change killed half way, then records appended to the table by its
// application: the record no longer fits the file, which is left alone
// with the record kept, never recoded again from the start.
TEST(ReliabilityRecords, AFileThatGrewSinceItsChangeWasCutShortIsLeftAlone)
{
    ScopedTempDir work;
    write_file(work.file("SH.COD"), shift_table());
    write_file(work.file("IN.DBF"), make_dbf(1300, 8, 250));
    ASSERT_EQ(run_with_faults(work.path(), "sorvel", {"SH.COD", "IN.DBF"},
                              {"IO_FAULT_CALL=pwrite", "IO_FAULT_NTH=2", "IO_FAULT_PATH=/IN.DBF",
                               "IO_FAULT_SIGNAL=" + std::to_string(SIGKILL)})
                  .status,
              128 + SIGKILL);
    {
        std::FILE* table = std::fopen(work.file("IN.DBF").c_str(), "ab");
        ASSERT_NE(table, nullptr);
        std::fputs(" appended record", table);
        std::fclose(table);
    }
    const std::string grown = read_file(work.file("IN.DBF"));
    const std::string record = read_file(work.file(".lt~IN.DBF.progress"));
    for (const auto& args : {std::vector<std::string>{"SH.COD", "IN.DBF"},
                             std::vector<std::string>{"SH.COD", "IN.DBF", "OUT.DBF"}}) {
        const RunResult r = run_in(work.path(), "sorvel", args);
        EXPECT_EQ(r.status, 1) << escape_bytes(r.out);
        EXPECT_NE(r.out.find("IN.DBF - failas pakeistas po nutraukto perkodavimo, jo darbinis failas "
                             ".lt~IN.DBF.progress paliktas.\r\n"),
                  std::string::npos)
            << escape_bytes(r.out);
        EXPECT_EQ(read_file(work.file("IN.DBF")), grown);
        EXPECT_EQ(read_file(work.file(".lt~IN.DBF.progress")), record);
        EXPECT_FALSE(file_exists(work.file("OUT.DBF")));
    }
}

namespace {

// A change in place that a kill cuts short at its `nth` write into the
// file: of a table by sorvel, or of a document of 12 MB by timbel's test
// build in four ranges, each on a thread of its own (their percent display
// is sampled on a timer: compared by its shape).
struct CutShort {
    const char* what;
    std::string program; // as program_path takes it
    std::vector<std::string> first_args; // before the code table
    std::string name;
    std::string before, after; // the file before and after one clean run
    bool ranges;
};

const std::vector<CutShort>& cut_short_changes()
{
    static const std::vector<CutShort> changes = {
        {"a table", "sorvel", {}, "IN.DBF", make_dbf(1300, 8, 250), make_dbf(1300, 8, 250, true), false},
        {"a document in four ranges", "../bench/timbel_ranges", {"4"}, "IN.DOC", make_doc(12000000, false, 300),
         make_doc(12000000, true, 300), true},
    };
    return changes;
}

std::vector<std::string> command_of(const CutShort& c, const std::string& output = "")
{
    std::vector<std::string> args = c.first_args;
    args.push_back("SH.COD");
    args.push_back(c.name);
    if (!output.empty())
        args.push_back(output);
    return args;
}

// The change begun in `dir` and killed at its `nth` write into the file
// (or its `nth` call `call` on a file whose name ends in `path`).
void kill_change(const CutShort& c, const std::string& dir, long nth, const std::string& call = "pwrite",
                 const std::string& path = "")
{
    write_file(dir + "/SH.COD", shift_table());
    write_file(dir + "/" + c.name, c.before);
    ASSERT_EQ(run_with_faults(dir, c.program, command_of(c),
                              {"IO_FAULT_CALL=" + call, "IO_FAULT_NTH=" + std::to_string(nth),
                               "IO_FAULT_PATH=" + (path.empty() ? "/" + c.name : path),
                               "IO_FAULT_SIGNAL=" + std::to_string(SIGKILL)})
                  .status,
              128 + SIGKILL);
    ASSERT_TRUE(file_exists(dir + "/.lt~" + c.name + ".progress"));
}

// The console of one clean run of the command (into `output`, a copy).
std::string clean_console(const CutShort& c, const std::string& output = "")
{
    ScopedTempDir clean;
    write_file(clean.file("SH.COD"), shift_table());
    write_file(clean.file(c.name), c.before);
    const RunResult r = run_in(clean.path(), c.program, command_of(c, output));
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    EXPECT_EQ(read_file(clean.file(output.empty() ? c.name : output)), c.after);
    return r.out;
}

// The console up to the file's line, and that line as it begins.
std::string before_line(const std::string& console, const std::string& name)
{
    return console.substr(0, console.find("\r\n" + name) + 2);
}

// A clean run's console with `words` after the file's name, and the rest
// of its line (the percent display) after them.
std::string with_words(const std::string& clean, const std::string& name, const std::string& words)
{
    const std::string shown = before_line(clean, name);
    return shown + name + words + clean.substr(shown.size() + name.size());
}

// Consoles compared to the byte, or by the shape of their percent display.
void expect_console(bool by_shape, const std::string& expected, const std::string& out)
{
    if (by_shape)
        EXPECT_BYTES(percent_shape(expected), percent_shape(out));
    else
        EXPECT_BYTES(expected, out);
}

ino_t inode_of(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// The same command where the file now is: the change is finished, the
// file exactly as after one clean run, nothing of the record left.
void expect_finished(const CutShort& c, const std::string& dir, const std::string& clean)
{
    const RunResult r = run_in(dir, c.program, command_of(c));
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    expect_console(c.ranges, with_words(clean, c.name, " - baigiamas nutrauktas perkodavimas"), r.out);
    EXPECT_TRUE(read_file(dir + "/" + c.name) == c.after) << "not recoded exactly once";
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{c.name, "SH.COD"}));
}

} // namespace

// A change killed half way, then the file put back from a backup: copied
// over it (the same file, every piece old), or written anew and renamed
// over it (another file); or the folder copied elsewhere (cp -a: other
// files, each piece as the kill left it). The record is taken by the
// file's content: the same command finishes the change, the file whole and
// recoded once.
TEST(ReliabilityRecords, AChangeCutShortIsFinishedByContentWhereverTheFileComesFrom)
{
    const struct {
        const char* what;
        bool same_file;
        // Puts the file where the command then runs: that folder.
        std::string (*then)(const CutShort& c, const ScopedTempDir& work, const ScopedTempDir& elsewhere);
    } cases[] = {
        {"the backup copied over the file", true,
         [](const CutShort& c, const ScopedTempDir& work, const ScopedTempDir&) {
             write_file(work.file(c.name), c.before);
             return work.path();
         }},
        {"the backup written anew and renamed over the file", false,
         [](const CutShort& c, const ScopedTempDir& work, const ScopedTempDir&) {
             write_file(work.file("NEW"), c.before);
             fs::rename(work.file("NEW"), work.file(c.name));
             return work.path();
         }},
        {"the folder copied elsewhere", false,
         [](const CutShort&, const ScopedTempDir& work, const ScopedTempDir& elsewhere) {
             const std::string copy = elsewhere.file("copy");
             EXPECT_EQ(std::system(("cp -a " + work.path() + " " + copy).c_str()), 0);
             return copy;
         }},
    };
    for (const CutShort& c : cut_short_changes()) {
        const std::string clean = clean_console(c);
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + k.what);
            ScopedTempDir work, elsewhere;
            kill_change(c, work.path(), 3);
            ASSERT_NE(read_file(work.file(c.name)), c.before) << "the kill came before any write into the file";
            const ino_t killed = inode_of(work.file(c.name));
            const std::string dir = k.then(c, work, elsewhere);
            EXPECT_EQ(inode_of(dir + "/" + c.name) == killed, k.same_file);
            expect_finished(c, dir, clean);
        }
    }
}

// The same onto another file system (a tmpfs mounted for the test): other
// files on another device, taken by their content all the same.
TEST(ReliabilityRecords, AFolderCopiedOntoAnotherFileSystemIsFinishedThere)
{
    const Tmpfs other_disk("64m");
    if (!other_disk.why_not().empty())
        GTEST_SKIP() << other_disk.why_not();
    for (const CutShort& c : cut_short_changes()) {
        SCOPED_TRACE(c.what);
        const std::string clean = clean_console(c);
        ScopedTempDir work;
        kill_change(c, work.path(), 3);
        const std::string copy = other_disk.path() + "/copy";
        EXPECT_EQ(std::system(("cp -a " + work.path() + " " + copy).c_str()), 0);
        expect_finished(c, copy, clean);
        fs::remove_all(copy);
    }
}

// A change killed half way, then one byte of a part already recoded
// changed by the file's application, its size kept: that piece is neither
// as before nor as after the change. The file is left alone, run after
// run, and its record kept.
TEST(ReliabilityRecords, AByteChangedInARecodedPartSinceTheKillLeavesTheFileAlone)
{
    for (const CutShort& c : cut_short_changes()) {
        SCOPED_TRACE(c.what);
        const std::string shown = before_line(clean_console(c), c.name);
        ScopedTempDir work;
        kill_change(c, work.path(), 3);
        std::string changed = read_file(work.file(c.name));
        std::size_t recoded_at = 0;
        while (recoded_at < changed.size() && changed[recoded_at] == c.before[recoded_at])
            ++recoded_at;
        ASSERT_LT(recoded_at, changed.size()) << "nothing was recoded before the kill";
        changed[recoded_at] = '#';
        write_file(work.file(c.name), changed);
        const std::string record = read_file(work.file(".lt~" + c.name + ".progress"));
        for (int run = 0; run < 2; ++run) {
            const RunResult r = run_in(work.path(), c.program, command_of(c));
            EXPECT_EQ(r.status, 1) << escape_bytes(r.out);
            EXPECT_BYTES(shown + c.name + " - failas pakeistas po nutraukto perkodavimo, jo darbinis failas .lt~"
                             + c.name + ".progress paliktas.\r\n",
                         r.out);
            EXPECT_TRUE(read_file(work.file(c.name)) == changed) << "the file was touched";
            EXPECT_TRUE(read_file(work.file(".lt~" + c.name + ".progress")) == record) << "the record was touched";
        }
    }
}

// A copy of a file that a killed change left: when every piece its record
// names is still old (the kill came after the record's first batch was
// synced, before the bytes were written; or the backup was copied over
// the file since), the file is as it was and is copied, its record kept
// for a change in place; when some are new, the copy is refused.
TEST(ReliabilityRecords, ACopyReadsAFileWhosePiecesAreAllOldAndRefusesOnePartlyNew)
{
    const struct {
        const char* what;
        const CutShort& change;
        long nth;
        bool backup_over; // the backup copied over the file after the kill
        bool copied;      // every piece old: the copy is made
    } cases[] = {
        {"a table killed at its first write", cut_short_changes()[0], 1, false, true},
        {"a document in ranges killed at its third write", cut_short_changes()[1], 3, false, false},
        {"a document in ranges killed at its third write, then the backup copied over", cut_short_changes()[1], 3,
         true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const CutShort& c = k.change;
        const std::string output = "OUT" + c.name.substr(2);
        const std::string clean_copy = clean_console(c, output);
        ScopedTempDir work;
        kill_change(c, work.path(), k.nth);
        if (k.backup_over)
            write_file(work.file(c.name), c.before);
        const std::string input = read_file(work.file(c.name));
        const std::string record = read_file(work.file(".lt~" + c.name + ".progress"));
        ASSERT_EQ(input == c.before, k.copied) << "the file as the case has it";
        const RunResult r = run_in(work.path(), c.program, command_of(c, output));
        EXPECT_EQ(r.status, k.copied ? 0 : 1) << escape_bytes(r.out);
        if (k.copied) {
            expect_console(c.ranges, clean_copy, r.out);
            EXPECT_TRUE(read_file(work.file(output)) == c.after) << "the copy is not the clean run's";
        } else {
            EXPECT_BYTES(before_line(clean_copy, c.name) + c.name
                             + " - perkodavimas vietoje nebaigtas: pirma ji baikite be rezultato failo vardo.\r\n",
                         r.out);
        }
        EXPECT_TRUE(read_file(work.file(c.name)) == input) << "a copy changed its input";
        EXPECT_TRUE(read_file(work.file(".lt~" + c.name + ".progress")) == record) << "a copy touched the record";
        std::vector<std::string> left = {".lt~" + c.name + ".progress", c.name, "SH.COD"};
        if (k.copied)
            left.insert(left.begin() + 2, output);
        EXPECT_EQ(folder_entries(work.path()), left);
    }
}

namespace {

// A change in place of 12 MB that an older program began and a kill cut
// short in its second stretch, as its record of stretches tells: the first
// stretch, from `first_from` to `second_from`, written whole and done up
// to `done` (in the routine's unit: a record number of a table, an offset
// of a document); the second begun, its first MiB written.
struct OlderChange {
    const char* what;
    const char* program;
    std::string name;
    std::string before, after;
    std::uint64_t first_from, second_from, done;
};

const std::vector<OlderChange>& older_changes()
{
    constexpr std::uint64_t record_length = 8 * 250 + 1, header_length = 32 + 8 * 32 + 1;
    constexpr std::uint64_t records_done = (std::uint64_t{8} << 20) / record_length;
    static const std::vector<OlderChange> changes = {
        {"a table", "sorvel", "IN.DBF", make_dbf(6000, 8, 250), make_dbf(6000, 8, 250, true), header_length,
         header_length + records_done * record_length, records_done},
        {"a document", "timbel", "IN.DOC", make_doc(12000000, false, 300), make_doc(12000000, true, 300), 128,
         128 + (std::uint64_t{8} << 20), 128 + (std::uint64_t{8} << 20)},
    };
    return changes;
}

CodeTable shift_code_table()
{
    CodeTable table;
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<unsigned char>(i);
    for (unsigned char c = 'a'; c <= 'z'; ++c)
        table[c] = c == 'z' ? 'a' : static_cast<unsigned char>(c + 1);
    return table;
}

void write_recoded(const OlderChange& c, int fd, std::uint64_t from, std::uint64_t to)
{
    ASSERT_TRUE(write_block(fd, reinterpret_cast<const unsigned char*>(c.after.data()) + from,
                            static_cast<std::size_t>(to - from), from));
}

// Leaves the change's file in `dir` as the kill left it, with its record of
// stretches (format 2) made by this program's writer of that format.
void leave_record_of_stretches(const OlderChange& c, const std::string& dir)
{
    const std::string path = dir + "/" + c.name;
    write_file(path, c.before);
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ProgressRecord record;
    EXPECT_EQ(record.start(Folder::of(path), progress_record_name(c.name), {fd}, shift_code_table(), "SH.COD"),
              ProgressRecord::Started::yes);
    EXPECT_TRUE(writes_are_read_back()) << "a record of stretches";
    EXPECT_EQ(split_of_change(1), 1u);
    EXPECT_TRUE(stretch_begins(fd, c.first_from, c.first_from + transfer_page));
    write_recoded(c, fd, c.first_from, c.second_from);
    EXPECT_TRUE(stretch_written(fd, c.done));
    EXPECT_TRUE(stretch_begins(fd, c.second_from, c.second_from + transfer_page));
    write_recoded(c, fd, c.second_from, c.second_from + (std::uint64_t{1} << 20));
    record.leave(); // killed here
    close(fd);
}

// Makes a record of format 2 one of format 1, as the first program wrote
// it: its header has no name of the code table, and its checksum follows
// the table.
void make_format_1(const std::string& record_path)
{
    std::string record = read_file(record_path);
    ASSERT_EQ(record.substr(0, 14), "LT-PROGRESS 2\n");
    record[12] = '1';
    // After the magic, the count of files, four files' device, inode and
    // size, and the code table.
    constexpr std::size_t sum_at = 24 + 4 * 24 + 256;
    std::fill(record.begin() + sum_at, record.begin() + transfer_page, '\0');
    auto* header = reinterpret_cast<unsigned char*>(record.data());
    write_le64(header + sum_at, record_checksum(header, sum_at));
    write_file(record_path, record);
}

} // namespace

// A change that an older program began, cut short by a kill, its record
// of format 1 or 2 beside the file: the same command of this program puts
// the stretch in flight back and finishes the change from where the
// record says it was done, with the recorded table and in one range: the
// file as after one clean run. Run with the reverse table, a record of
// format 1 names no table: the change is finished, then undone. The
// percent display of a large file is compared by its shape: a clean run
// recodes it in ranges.
TEST(ReliabilityRecords, AChangeThatAnOlderProgramBeganIsFinishedAsBefore)
{
    const struct {
        int version;
        const char* table;
    } runs[] = {{1, "SH.COD"}, {2, "SH.COD"}, {1, "BACK.COD"}};
    for (const OlderChange& c : older_changes())
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(c.what) + ", format " + std::to_string(run.version) + ", run with "
                         + run.table);
            const bool back = std::string(run.table) == "BACK.COD";
            ScopedTempDir clean, work;
            for (const ScopedTempDir* dir : {&clean, &work}) {
                write_file(dir->file("SH.COD"), shift_table());
                write_file(dir->file("BACK.COD"), back_table());
            }
            // The table's own run on the file as the change leaves it.
            write_file(clean.file(c.name), back ? c.after : c.before);
            const RunResult clean_run = run_in(clean.path(), c.program, {run.table, c.name});
            ASSERT_EQ(clean_run.status, 0) << escape_bytes(clean_run.out);
            leave_record_of_stretches(c, work.path());
            const std::string record = work.file(progress_record_name(c.name));
            if (run.version == 1)
                make_format_1(record);
            ASSERT_EQ(read_file(record).substr(0, 14), "LT-PROGRESS " + std::to_string(run.version) + "\n");
            const RunResult r = run_in(work.path(), c.program, {run.table, c.name});
            EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
            const std::string finished = " - baigiamas nutrauktas perkodavimas";
            const std::string shown = before_line(clean_run.out, c.name);
            expect_console(true,
                           back ? with_words(clean_run.out, c.name, finished + " su kita lentele")
                                   + clean_run.out.substr(shown.size())
                                : with_words(clean_run.out, c.name, finished),
                           r.out);
            EXPECT_TRUE(read_file(work.file(c.name)) == (back ? c.before : c.after)) << "not recoded exactly once";
            EXPECT_EQ(folder_entries(work.path()), (std::vector<std::string>{"BACK.COD", c.name, "SH.COD"}));
        }
}

// A table whose records hold long number fields, which the change leaves
// as they are: a sector of them is the same before and after. A kill after
// the record's first batch was synced, before the first write into the
// table, leaves the table exactly as it was, and a copy of it must read
// it, as it reads any file whose logged pieces are all old.
TEST(ReliabilityRecords, ACopyReadsATableAsItWasThoughSomeOfItsPiecesTheChangeLeavesAsTheyAre)
{
    std::vector<std::string> records;
    for (int r = 0; r < 2000; ++r)
        records.push_back(' ' + std::string(10, static_cast<char>('a' + r % 26)) + std::string(600, '1'));
    const std::string table = make_table(0x03, {{'C', 10}, {'N', 200}, {'N', 200}, {'N', 200}}, records);
    const CutShort c{"a table of number fields", "sorvel", {}, "IN.DBF", table, recoded_by_field_rule(table), false};
    const std::string clean_copy = clean_console(c, "OUT.DBF");
    ScopedTempDir work;
    kill_change(c, work.path(), 1);
    ASSERT_TRUE(read_file(work.file("IN.DBF")) == table) << "the kill came after a write into the table";
    const RunResult r = run_in(work.path(), "sorvel", command_of(c, "OUT.DBF"));
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    EXPECT_BYTES(clean_copy, r.out);
    EXPECT_TRUE(file_exists(work.file("OUT.DBF")) && read_file(work.file("OUT.DBF")) == c.after);
}

// A document killed while its second batch's log was on its way to the
// disk (its pages written, not yet synced), the first batch written into
// the file; a power cut then lost the end of the last log page, and the
// record ends inside it. That page counts as torn, as one that fails its
// checksum does: a copy refuses the file, part recoded as it is, and the
// change in place is finished. One range, so that the batches come in
// turn.
TEST(ReliabilityRecords, ARecordEndingInsideALogPageStillRefusesACopyAndIsFinished)
{
    CutShort c = cut_short_changes()[1];
    c.first_args = {"1"};
    const std::string clean = clean_console(c);
    ScopedTempDir work;
    kill_change(c, work.path(), 2, "fsync", ".progress");
    const std::string record = work.file(".lt~" + c.name + ".progress");
    ASSERT_FALSE(read_file(work.file(c.name)) == c.before) << "no batch was written before the kill";
    fs::resize_file(record, fs::file_size(record) - transfer_page / 2);
    const RunResult copy = run_in(work.path(), c.program, command_of(c, "OUT.DOC"));
    EXPECT_EQ(copy.status, 1) << escape_bytes(copy.out);
    EXPECT_BYTES(before_line(clean, c.name) + c.name
                     + " - perkodavimas vietoje nebaigtas: pirma ji baikite be rezultato failo vardo.\r\n",
                 copy.out);
    EXPECT_FALSE(file_exists(work.file("OUT.DOC"))) << "a part recoded file was copied";
    fs::remove(work.file("OUT.DOC"));
    expect_finished(c, work.path(), clean);
}
