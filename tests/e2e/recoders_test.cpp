// sorvel and timbel run on small tables and documents: exact console bytes,
// exit status and file bytes.
#include "recoder_files.h"
#include "terminal_program.h"
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

using namespace std::string_literals;

namespace {

const std::string sorvel_title = "\r\nSORVEL - dBASE (.DBF) failu simboliniu lauku perkodavimas\r\n";
const std::string timbel_title = "\r\nTIMBEL - MS-WORD (.DOC) dokumentu teksto perkodavimas\r\n";
const std::string dbf_question = " - tai tikrai .DBF failas ?  (T/N) >";
const std::string doc_question = " - tai tikrai MS-WORD .DOC failas ?  (T/N) >";

std::string loaded(const std::string& name)
{
    return "Kodavimas pagal " + name + "   \r\n";
}

// The percent display with these updates: a value is shown at most 100,
// and only when it changes what is shown.
std::string percent(const std::vector<int>& values)
{
    std::string s = "   0%\b";
    int shown = 0;
    for (int v : values) {
        v = std::min(v, 100);
        if (v == shown)
            continue;
        shown = v;
        std::string digits = std::to_string(v);
        s += "\b\b\b" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits;
    }
    return s + "\b\b\b    \r\n";
}

std::string backspaces(int n)
{
    return std::string(static_cast<size_t>(n), '\b');
}

// Three records of a character field of 10 and a numeric field of 5:
// 146 bytes, so the display divides by 1 and shows each record's field offset.
const std::vector<DbfField> small_fields{{'C', 10}, {'N', 5}};
const std::vector<std::string> small_records{" alpha     00012", " beta      00034", "*gamma     00056"};

std::string small_table(unsigned char version = 0x03)
{
    return make_table(version, small_fields, small_records);
}

std::string small_table_recoded()
{
    std::vector<std::string> records;
    for (const std::string& r : small_records)
        records.push_back(r.substr(0, 1) + shifted(r.substr(1, 10)) + r.substr(11));
    return make_table(0x03, small_fields, records);
}

const std::string small_percent = percent({98, 114, 130});

// A work folder holding the shift table SHIFT.COD.
struct Fixture : WorkFolder {
    Fixture() { put("SHIFT.COD", shift_table()); }
};

} // namespace

namespace {

// The ready tables' folder of the built programs, as their lines name it.
std::string ready_folder()
{
    std::string bin = program_path("sorvel");
    char* resolved = realpath(bin.c_str(), nullptr);
    if (resolved) {
        bin = resolved;
        free(resolved);
    }
    return bin.substr(0, bin.rfind("/bin/")) + "/share/lt_office_utilities/code_tables/";
}

// The line that follows a code table not found: where the ready tables
// are, and the closest names.
std::string ready_reason(const std::string& closest)
{
    return " Paruostos lenteles yra aplanke " + ready_folder() + "; artimiausios: " + closest + "\r\n";
}

} // namespace

TEST(Recoders, StartUpErrorsEndTheRunWithTheirLine)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"sorvel", {}, sorvel_title + "SORVEL <code_table[.COD]> <inpfile[.DBF]> [<outfile[.DBF]>]\r\n"},
        {"sorvel", {"SHIFT"}, sorvel_title + "SORVEL <code_table[.COD]> <inpfile[.DBF]> [<outfile[.DBF]>]\r\n"},
        {"timbel", {"SHIFT"}, timbel_title + "TIMBEL <code_table[.COD]> <inpfile[.DOC]> [<outfile[.DOC]>]\r\n"},
        // An empty name is no name: not ".COD", ".DBF" or ".DOC".
        {"sorvel", {"SHIFT", ""}, sorvel_title + "SORVEL <code_table[.COD]> <inpfile[.DBF]> [<outfile[.DBF]>]\r\n"},
        {"sorvel", {"", "T"}, sorvel_title + "SORVEL <code_table[.COD]> <inpfile[.DBF]> [<outfile[.DBF]>]\r\n"},
        {"sorvel", {"SHIFT", "T", ""}, sorvel_title + "SORVEL <code_table[.COD]> <inpfile[.DBF]> [<outfile[.DBF]>]\r\n"},
        {"timbel", {"SHIFT", "", "OUT"}, timbel_title + "TIMBEL <code_table[.COD]> <inpfile[.DOC]> [<outfile[.DOC]>]\r\n"},
        // A table not found: where the ready ones are, the closest by name.
        {"sorvel", {"CP773_1257", "*"}, sorvel_title + "Kodavimo failas CP773_1257.COD nerastas.\r\n"
                                            + ready_reason("CP773_CP1257, CP775_CP1257, CP773_CP775")},
        {"timbel", {"cp1257-cp773.cod", "*"}, timbel_title + "Kodavimo failas cp1257-cp773.cod nerastas.\r\n"
                                                 + ready_reason("CP1257_CP773, CP1257_CP775, CP1257_CP437")},
        // A folder named like the code table is no code table.
        {"sorvel", {"FOLDER", "*"}, sorvel_title + "Kodavimo failas FOLDER.COD nerastas.\r\n"},
        {"timbel", {"folder.cod", "*"}, timbel_title + "Kodavimo failas folder.cod nerastas.\r\n"},
        {"timbel", {"BAD.TXT", "*"}, timbel_title + "Kodavimo faile BAD.TXT klaida.\r\n"},
        // The code table is read before the pattern is looked at.
        {"sorvel", {"BAD.TXT", "NOTHING"}, sorvel_title + "Kodavimo faile BAD.TXT klaida.\r\n"},
        {"sorvel", {"shift", "NOTHING"}, sorvel_title + loaded("shift.COD") + "Pradinis failas NOTHING.DBF nerastas.\r\n"},
        // Several tables match only ignoring case: none is guessed.
        {"sorvel", {"twice", "T"}, sorvel_title + "Klaida - kodavimo failas twice.COD neaiskus: TWICE.COD ar Twice.cod\r\n"},
        {"timbel", {"SHIFT", "nodir/*.*"}, timbel_title + loaded("SHIFT.COD") + "Pradinis failas nodir/*.* nerastas.\r\n"},
        // A folder given as the input: it is said to be one, and how to
        // name its files.
        {"sorvel", {"SHIFT", "sub/"}, sorvel_title + loaded("SHIFT.COD") + "Pradinis failas sub/.DBF nerastas.\r\n"
                                          " sub/ yra aplankas: nurodykite jo failus, pvz. 'sub/*'\r\n"},
        {"timbel", {"SHIFT", "sub"}, timbel_title + loaded("SHIFT.COD") + "Pradinis failas sub.DOC nerastas.\r\n"
                                         " sub/ yra aplankas: nurodykite jo failus, pvz. 'sub/*'\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
        Fixture fx;
        fx.put("BAD.TXT", "1 2\r\nthree 4\r\n");
        fx.put("TWICE.COD", "97 98\r\n");
        fx.put("Twice.cod", "97 99\r\n");
        fx.put("T.DBF", small_table());
        mkdir(fx.dir.file("Folder.COD").c_str(), 0755);
        mkdir(fx.dir.file("sub").c_str(), 0755);
        RunResult r = fx.run(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_BYTES(c.out, r.out);
        EXPECT_EQ(fx.file("T.DBF"), small_table());
        EXPECT_FALSE(file_exists(fx.dir.file(".DBF")));
    }
}

TEST(Sorvel, RecodesCharacterFieldsInPlace)
{
    Fixture fx;
    fx.put("T.DBF", small_table());
    // Found ignoring letter case; the default extension is added.
    RunResult r = fx.run("sorvel", {"shift", "t", "copy"});
    EXPECT_EQ(r.status, 0);
    // An outfile "copy" names copy.DBF: a copy, recoded.
    EXPECT_BYTES(sorvel_title + loaded("shift.COD") + "T.DBF->copy.DBF" + small_percent, r.out);
    EXPECT_EQ(fx.file("T.DBF"), small_table());
    EXPECT_BYTES(small_table_recoded(), fx.file("copy.DBF"));

    r = fx.run("sorvel", {"SHIFT", "T.DBF"});
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "T.DBF" + small_percent, r.out);
    EXPECT_BYTES(small_table_recoded(), fx.file("T.DBF"));
}

TEST(Sorvel, CopiesAPatternOfFilesIntoAFolder)
{
    Fixture fx;
    mkdir(fx.dir.file("in").c_str(), 0755);
    mkdir(fx.dir.file("out").c_str(), 0755);
    fx.put("in/B.DBF", small_table());
    fx.put("in/a.dbf", small_table());
    fx.put("in/note.txt", "not a table");
    RunResult r = fx.run("sorvel", {"SHIFT", "in/*.dbf", "out/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "in/B.DBF->out/B.DBF" + small_percent
                     + "in/a.dbf->out/a.DBF" + small_percent,
                 r.out);
    EXPECT_EQ(fx.file("in/B.DBF"), small_table());
    EXPECT_EQ(fx.file("in/a.dbf"), small_table());
    EXPECT_BYTES(small_table_recoded(), fx.file("out/B.DBF"));
    EXPECT_BYTES(small_table_recoded(), fx.file("out/a.DBF"));
}

TEST(Sorvel, AnOutputIsTheInputItselfOnlyByIdentity)
{
    Fixture fx;
    fx.put("A.DBF", small_table());
    // Patterns equal ignoring case name two files here: A.dbf is a copy.
    RunResult r = fx.run("sorvel", {"SHIFT", "*.DBF", "*.dbf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "A.DBF->A.dbf" + small_percent, r.out);
    EXPECT_EQ(fx.file("A.DBF"), small_table());
    EXPECT_BYTES(small_table_recoded(), fx.file("A.dbf"));

    // "*.*" gives every file its own name: no "->" at all, recoded in place.
    r = fx.run("sorvel", {"SHIFT", "A.DBF", "*.*"});
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "A.DBF" + small_percent, r.out);
    EXPECT_BYTES(small_table_recoded(), fx.file("A.DBF"));
}

TEST(Sorvel, ANameTypedOutTakesThatFileAndNeverAGuess)
{
    const std::string start = sorvel_title + loaded("SHIFT.COD");
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::vector<std::string> recoded;
    } cases[] = {
        {"the exact name among its case variants", {"x.dbf", "X.DBF"}, {"x.dbf"}, 0, "x.dbf" + small_percent,
         {"x.dbf"}},
        {"one case variant", {"x.dbf"}, {"X"}, 0, "x.dbf" + small_percent, {"x.dbf"}},
        {"several case variants and no exact name", {"x.dbf", "X.DBF"}, {"x.Dbf"}, 1,
         "Klaida - pradinis failas x.Dbf neaiskus: X.DBF ar x.dbf\r\n", {}},
        {"several in a folder", {"sub/x.dbf", "sub/X.DBF", "sub/X.dbf"}, {"sub/x.DBf", "out/"}, 1,
         "Klaida - pradinis failas sub/x.DBf neaiskus: sub/X.DBF ar sub/X.dbf ar sub/x.dbf\r\n", {}},
        {"a hidden file named", {".hidden.dbf"}, {".hidden.dbf"}, 0, ".hidden.dbf" + small_percent,
         {".hidden.dbf"}},
        {"a hidden file by a pattern", {".hidden.dbf"}, {"*.dbf"}, 1, "Pradinis failas *.dbf nerastas.\r\n", {}},
        {"a progress record", {".lt~T.DBF.progress"}, {".lt~T.DBF.progress"}, 1,
         "Klaida - .lt~T.DBF.progress yra programos darbinis failas\r\n", {}},
        {"a temporary copy in another case", {".lt~T.DBF~abcdef.tmp"}, {".LT~T.DBF~ABCDEF.TMP"}, 1,
         "Klaida - .LT~T.DBF~ABCDEF.TMP yra programos darbinis failas\r\n", {}},
        {"an output named as a pending record", {"x.dbf"}, {"x.dbf", ".lt~OUT.DBF.pending"}, 1,
         "Klaida - netinkamas rezultato failo vardas .lt~OUT.DBF.pending\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        mkdir(fx.dir.file("sub").c_str(), 0755);
        mkdir(fx.dir.file("out").c_str(), 0755);
        for (const std::string& f : c.files)
            fx.put(f, small_table());
        std::vector<std::string> args{"SHIFT"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = fx.run("sorvel", args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_BYTES(start + c.out, r.out);
        for (const std::string& f : c.files) {
            const bool recoded = std::find(c.recoded.begin(), c.recoded.end(), f) != c.recoded.end();
            EXPECT_BYTES(recoded ? small_table_recoded() : small_table(), fx.file(f)) << f;
        }
        EXPECT_EQ(folder_entries(fx.dir.file("out")), std::vector<std::string>{});
    }
}

TEST(Sorvel, SameFileUnderTwoNamesIsRecodedOnceNeverEmptied)
{
    Fixture fx;
    fx.put("A.DBF", small_table());
    ASSERT_EQ(link(fx.dir.file("A.DBF").c_str(), fx.dir.file("HARD.DBF").c_str()), 0);
    RunResult r = fx.run("sorvel", {"SHIFT", "A.DBF", "HARD.DBF"});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "A.DBF->HARD.DBF" + small_percent, r.out);
    EXPECT_BYTES(small_table_recoded(), fx.file("A.DBF"));

    fx.put("B.DBF", small_table());
    ASSERT_EQ(symlink("B.DBF", fx.dir.file("LINK.DBF").c_str()), 0);
    r = fx.run("sorvel", {"SHIFT", "B.DBF", "./LINK.DBF"});
    EXPECT_BYTES(small_table_recoded(), fx.file("B.DBF"));
}

TEST(Sorvel, AsksForUnknownTablesAndLeavesDeclinedOnesAlone)
{
    // Keys other than T, t, N, n and Esc are ignored; the end of input
    // counts as N. From a pipe an Esc is the key, whatever follows it.
    struct Case { std::string keys; bool recoded; } cases[] = {
        {"T", true}, {"t", true}, {"xy\0T"s, true}, {"N", false}, {"n", false}, {"", false}, {"xyz", false},
        {"\x1B", false}, {"\x1BT", false}, {"y\r\n\x1B[A", false}, {"y\r\nexit", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_bytes(c.keys));
        Fixture fx;
        fx.put("V.DBF", small_table(0x30));
        RunResult r = fx.run("sorvel", {"SHIFT", "V"}, c.keys);
        EXPECT_EQ(r.status, 0);
        std::string asked = "V.DBF" + dbf_question + backspaces(35);
        if (c.recoded) {
            EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + asked + small_percent, r.out);
            EXPECT_BYTES(make_table(0x30, small_fields, {}) .substr(0, 1) + small_table_recoded().substr(1),
                         fx.file("V.DBF"));
        } else {
            EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + asked + "\r", r.out);
            EXPECT_EQ(fx.file("V.DBF"), small_table(0x30));
        }
    }
}

TEST(Sorvel, TablesThatDoNotAddUpAreAskedForEvenWithAKnownVersion)
{
    Fixture fx;
    std::string table = small_table();
    table[10] = 17; // record length one more than the fields fill
    fx.put("W.DBF", table);
    RunResult r = fx.run("sorvel", {"SHIFT", "W"}, "N");
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "W.DBF" + dbf_question + backspaces(35) + "\r", r.out);
    EXPECT_EQ(fx.file("W.DBF"), table);
}

TEST(Sorvel, StopsAtTheFirstFieldThatTheFileCutsOff)
{
    Fixture fx;
    // Two character fields; the file ends inside the second field of record 2.
    std::vector<DbfField> fields{{'C', 4}, {'C', 4}};
    std::string full = make_table(0x03, fields, {" abcdefgh", " ijklmnop"}, 5);
    std::string cut = full.substr(0, 32 + 64 + 1 + 9 + 6);
    fx.put("CUT.DBF", cut);
    RunResult r = fx.run("sorvel", {"SHIFT", "CUT"});
    EXPECT_EQ(r.status, 0);
    // 112 bytes: divisor 1; record 1's last field starts at 102.
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "CUT.DBF" + percent({102}), r.out);
    std::string expected = cut;
    expected.replace(98, 8, shifted("abcdefgh"));
    expected.replace(107, 4, shifted("ijkl"));
    EXPECT_BYTES(expected, fx.file("CUT.DBF"));
}

// Tables of several transfer blocks, recoded as the field-by-field rule
// recodes them: every record's update in the display (its value repeating
// for thousands of records), stretches of adjacent fields, a zero-length
// last field, and the stop inside the last record.
TEST(Sorvel, LargeTablesGiveTheBytesOfTheFieldByFieldRule)
{
    // C3 C4 N2 C5 C0: 15 bytes a record; the last entry lies at its end.
    const std::vector<DbfField> fields{{'C', 3}, {'C', 4}, {'N', 2}, {'C', 5}, {'C', 0}};
    const std::vector<std::uint64_t> offsets{1, 4, 10, 15}, lengths{3, 4, 5, 0};
    struct Case {
        const char* name;
        int record_length;  // as stored; 15 fills the records exactly
        std::string keys;
        std::string asked;
        int records = 200000;
    } cases[] = {
        {"fields fill the records", 15, "", ""},
        // Fields reach into the next record: asked for, then recoded in
        // record order, so overlapping bytes are recoded twice.
        {"records shorter than their fields", 11, "T", dbf_question + backspaces(35)},
        // Over 8 MiB: ranges recoded by threads of their own, whose summed
        // progress the percent display shows as it goes.
        {"a table of several ranges", 15, "", "", 700000},
    };
    for (const Case& c : cases) {
        const int records = c.records;
        SCOPED_TRACE(c.name);
        std::vector<std::string> rows;
        std::uint64_t seed = 7;
        for (int i = 0; i < records; ++i) {
            std::string row(static_cast<size_t>(c.record_length), ' ');
            for (char& ch : row) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                ch = static_cast<char>('a' + (seed >> 33) % 26);
            }
            rows.push_back(row);
        }
        std::string table = make_table(0x03, fields, rows);
        table[10] = static_cast<char>(c.record_length);
        // The file ends 9 bytes into the last record: inside its N field.
        const std::uint64_t header = 32 + 32 * fields.size() + 1;
        const auto record_length = static_cast<std::uint64_t>(c.record_length);
        table.resize(header + static_cast<std::uint64_t>(records - 1) * record_length + 9);
        const std::uint64_t size = table.size();

        std::string expected = table;
        std::vector<int> updates;
        for (std::uint64_t r = 0; r < static_cast<std::uint64_t>(records); ++r) {
            const std::uint64_t base = header + r * record_length;
            bool cut = false;
            for (size_t j = 0; j < offsets.size() && !cut; ++j) {
                cut = base + offsets[j] + lengths[j] > size;
                if (!cut)
                    expected.replace(base + offsets[j], lengths[j], shifted(expected.substr(base + offsets[j], lengths[j])));
            }
            if (cut)
                break;
            updates.push_back(static_cast<int>((base + offsets.back()) / (size / 100)));
        }

        Fixture fx;
        fx.put("BIG.DBF", table);
        RunResult r = fx.run("sorvel", {"SHIFT", "BIG"}, c.keys);
        EXPECT_EQ(r.status, 0);
        if (size < 8u << 20) {
            EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "BIG.DBF" + c.asked + percent(updates), r.out);
        } else {
            // The same display, some of its values passed over: "   0%",
            // rising values, the last value of the rule, the line's end.
            const std::string begun = "   0%\b", last = percent({updates.back()}).substr(begun.size());
            EXPECT_TRUE(r.out.starts_with(sorvel_title + loaded("SHIFT.COD") + "BIG.DBF" + c.asked + begun))
                << escape_bytes(r.out);
            EXPECT_TRUE(r.out.ends_with(last)) << escape_bytes(r.out);
        }
        EXPECT_BYTES(expected, fx.file("BIG.DBF"));
    }
}

TEST(Sorvel, ShortAndEmptyTables)
{
    Fixture fx;
    // No records: nothing changes, the display begins and ends.
    std::string empty = make_table(0x03, small_fields, {});
    fx.put("E.DBF", empty);
    RunResult r = fx.run("sorvel", {"SHIFT", "E"});
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "E.DBF" + percent({}), r.out);
    EXPECT_EQ(fx.file("E.DBF"), empty);

    // Shorter than a header: its missing bytes count as 0, so it is asked for.
    fx.put("S.DBF", "\x03\x01");
    r = fx.run("sorvel", {"SHIFT", "S"}, "T");
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "S.DBF" + dbf_question + backspaces(35) + percent({}), r.out);
    EXPECT_EQ(fx.file("S.DBF"), "\x03\x01");
}

TEST(Recoders, FailedCopiesEndTheRunAndLeaveNoPartialOutput)
{
    Fixture fx;
    std::string big = make_table(0x03, small_fields, std::vector<std::string>(4000, " abcdefghij00001"));
    fx.put("BIG.DBF", big);
    fx.put("SMALL.DBF", small_table());
    RunSpec spec;
    spec.program = program_path("sorvel");
    spec.args = {"SHIFT", "*.DBF", "*.BAK"};
    spec.cwd = fx.dir.path();
    spec.file_size_limit = 10000;
    RunResult r = run_program(spec);
    EXPECT_EQ(r.status, 1);
    // The question would come before the copy: the failure follows "->".
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "BIG.DBF->BIG.BAK.  Disko klaida.\r\n", r.out);
    EXPECT_FALSE(file_exists(fx.dir.file("BIG.BAK")));
    EXPECT_FALSE(file_exists(fx.dir.file("SMALL.BAK")));
    EXPECT_EQ(fx.file("BIG.DBF"), big);

    // An output that cannot be created.
    r = fx.run("sorvel", {"SHIFT", "SMALL", "nodir/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "SMALL.DBF. Klaida - negalima sukurti failo nodir/SMALL.DBF\r\n"
                                                      " Nera aplanko nodir/.\r\n",
                 r.out);
}

TEST(Recoders, ReadOnlyFiles)
{
    Fixture fx;
    chmod(fx.dir.path().c_str(), 0777);
    fx.put("RO.DBF", small_table());
    fx.put("RW.DBF", small_table());
    chmod(fx.dir.file("RO.DBF").c_str(), 0444);
    chmod(fx.dir.file("RW.DBF").c_str(), 0666);
    RunSpec spec;
    spec.program = program_path("sorvel");
    spec.cwd = fx.dir.path();
    spec.unprivileged = true;

    // The input of a copy is only read: a read-only file is copied, and the
    // copy keeps its permission bits.
    spec.args = {"SHIFT", "RO", "COPY"};
    RunResult r = run_program(spec);
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "RO.DBF->COPY.DBF" + small_percent, r.out);
    EXPECT_BYTES(small_table_recoded(), fx.file("COPY.DBF"));
    struct stat st;
    ASSERT_EQ(stat(fx.dir.file("COPY.DBF").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    unlink(fx.dir.file("COPY.DBF").c_str());

    // In place: the file is reported, the run goes on, and its status tells.
    spec.args = {"SHIFT", "R*"};
    r = run_program(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "RO.DBF. Klaida - negalima atidaryti failo.\r\n"
                     " Neleidziama keisti failo RO.DBF: nurodykite rezultato aplanka, pvz. out/\r\nRW.DBF"
                     + small_percent,
                 r.out);
    EXPECT_EQ(fx.file("RO.DBF"), small_table());
    EXPECT_BYTES(small_table_recoded(), fx.file("RW.DBF"));

    // An output that may be written in a folder that may not: written over,
    // as cp would, and cut to the copy's length.
    mkdir(fx.dir.file("out").c_str(), 0755);
    fx.put("RW.DBF", small_table());
    fx.put("out/RW.DBF", small_table() + std::string(5000, 'x'));
    chmod(fx.dir.file("out/RW.DBF").c_str(), 0666);
    spec.args = {"SHIFT", "RW", "out/"};
    r = run_program(spec);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder that the run may not write";
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "RW.DBF->out/RW.DBF" + small_percent, r.out);
    EXPECT_BYTES(small_table_recoded(), fx.file("out/RW.DBF"));
    EXPECT_EQ(folder_entries(fx.dir.file("out")), std::vector<std::string>{"RW.DBF"});
    // One that may not be written either is refused as before.
    chmod(fx.dir.file("out/RW.DBF").c_str(), 0644);
    r = run_program(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "RW.DBF. Klaida - negalima sukurti failo out/RW.DBF\r\n"
                                                      " Neleidziama keisti failo out/RW.DBF.\r\n",
                 r.out);
    // A new output in a folder that may not be written: the folder is named.
    spec.args = {"SHIFT", "RW", "out/NEW"};
    r = run_program(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "RW.DBF. Klaida - negalima sukurti failo out/NEW.DBF\r\n"
                                                      " Neleidziama rasyti i aplanka out/.\r\n",
                 r.out);
    spec.args = {"SHIFT", "RW", "out/"};

    // A file changed in place in a folder that takes no progress record is
    // changed as before, and its line says that it is not protected.
    fx.put("out/RW.DBF", small_table());
    chmod(fx.dir.file("out/RW.DBF").c_str(), 0666);
    spec.args = {"SHIFT", "out/RW"};
    r = run_program(spec);
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "out/RW.DBF - neapsaugotas" + small_percent, r.out);
    EXPECT_BYTES(small_table_recoded(), fx.file("out/RW.DBF"));
    EXPECT_EQ(folder_entries(fx.dir.file("out")), std::vector<std::string>{"RW.DBF"});
}

namespace {

// A Word-for-DOS document: header with identification and end of text, the
// text, then formatting bytes.
std::string make_document(const std::string& text, const std::string& formatting, unsigned char id0 = 0x31,
                          std::int64_t end_of_text = INT64_MIN)
{
    std::string d(128, '\0');
    d[0] = static_cast<char>(id0);
    d[1] = static_cast<char>(0xBE);
    if (end_of_text == INT64_MIN)
        end_of_text = 128 + static_cast<std::int64_t>(text.size());
    for (int i = 0; i < 4; ++i)
        d[14 + static_cast<size_t>(i)] = static_cast<char>((end_of_text >> (8 * i)) & 0xFF);
    return d + text + formatting;
}

} // namespace

TEST(Timbel, RecodesTheTextOnly)
{
    Fixture fx;
    std::string doc = make_document("hello world", "zzzz formatting");
    fx.put("A.DOC", doc);
    RunResult r = fx.run("timbel", {"SHIFT", "A", "B"});
    EXPECT_EQ(r.status, 0);
    // 154 bytes, divisor 1: (154 - 0) / 1.
    EXPECT_BYTES(timbel_title + loaded("SHIFT.COD") + "A.DOC->B.DOC" + percent({154}), r.out);
    EXPECT_EQ(fx.file("A.DOC"), doc);
    EXPECT_BYTES(make_document(shifted("hello world"), "zzzz formatting"), fx.file("B.DOC"));
}

// An output that names an existing folder, with or without its final /, or
// through a link, is that folder, as for cp: the copies go into it under
// the inputs' names, never beside it as o3.DBF.
TEST(Recoders, AnOutputThatNamesAnExistingFolderIsThatFolder)
{
    for (const char* output : {"o3", "o3/", "link"}) {
        SCOPED_TRACE(output);
        Fixture fx;
        mkdir(fx.dir.file("o3").c_str(), 0755);
        ASSERT_EQ(symlink("o3", fx.dir.file("link").c_str()), 0);
        fx.put("SMALL.DBF", small_table());
        const std::string folder = std::string(output).ends_with('/') ? output : output + std::string("/");
        RunResult r = fx.run("sorvel", {"SHIFT", "SMALL", output});
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "SMALL.DBF->" + folder + "SMALL.DBF" + small_percent, r.out);
        EXPECT_BYTES(small_table_recoded(), fx.file("o3/SMALL.DBF"));
        EXPECT_EQ(fx.file("SMALL.DBF"), small_table());
        EXPECT_FALSE(file_exists(fx.dir.file("o3.DBF")));

        const std::string doc = make_document("hello world", "zzzz formatting");
        fx.put("A.DOC", doc);
        r = fx.run("timbel", {"SHIFT", "A", output});
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(timbel_title + loaded("SHIFT.COD") + "A.DOC->" + folder + "A.DOC" + percent({154}), r.out);
        EXPECT_BYTES(make_document(shifted("hello world"), "zzzz formatting"), fx.file("o3/A.DOC"));
        EXPECT_FALSE(file_exists(fx.dir.file("o3.DOC")));
    }
}

TEST(Timbel, ACopyIntoAFifoOrDeviceCountsTheStreamingInItsPercent)
{
    // 3 MiB of text and 10 bytes behind it: the recoding of its 96 chunks
    // fills the first half of the display, the streaming of its four blocks
    // (1 MiB, 1 MiB, 1 MiB, 138 bytes) the second, and the line ends when
    // the last has gone out.
    const std::size_t mib = std::size_t{1} << 20;
    const std::uint64_t size = 128 + 3 * mib + 10;
    std::vector<int> values;
    for (std::uint64_t left = 3 * mib; left > 0;) {
        left -= 32768;
        values.push_back(static_cast<int>(std::min<std::uint64_t>((size - left) / (size / 100), 100) / 2));
    }
    for (std::uint64_t done = mib;; done += mib) {
        values.push_back(static_cast<int>(50 + std::min(done, size) * 50 / size));
        if (done >= size)
            break;
    }
    const std::string expected = timbel_title + loaded("SHIFT.COD") + "W.DOC->OUT.DOC" + percent(values);
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a device");
        Fixture fx;
        fx.put("W.DOC", make_doc(3 * mib, false, 10));
        std::string streamed;
        pid_t reader = -1;
        if (fifo) {
            ASSERT_EQ(mkfifo(fx.dir.file("OUT.DOC").c_str(), 0600), 0);
            // What the FIFO gives is kept in a file by a reader of its own.
            reader = fork();
            if (reader == 0) {
                int in = open(fx.dir.file("OUT.DOC").c_str(), O_RDONLY);
                int out = open(fx.dir.file("got").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                char buf[65536];
                ssize_t n;
                while (in >= 0 && (n = read(in, buf, sizeof buf)) > 0)
                    if (write(out, buf, static_cast<size_t>(n)) != n)
                        _exit(1);
                _exit(0);
            }
        } else {
            ASSERT_EQ(symlink("/dev/null", fx.dir.file("OUT.DOC").c_str()), 0);
        }
        RunResult r = fx.run("timbel", {"SHIFT", "W", "OUT"});
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(expected, r.out);
        if (fifo) {
            int status = -1;
            ASSERT_EQ(waitpid(reader, &status, 0), reader);
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(fx.file("got") == make_doc(3 * mib, true, 10));
        }
        std::vector<std::string> left{"OUT.DOC", "SHIFT.COD", "W.DOC"};
        if (fifo)
            left.push_back("got");
        EXPECT_EQ(folder_entries(fx.dir.path()), left);
    }
}

TEST(Timbel, RecodesLongTextsInChunks)
{
    Fixture fx;
    std::string text;
    for (int i = 0; i < 70000; ++i)
        text += static_cast<char>('a' + i % 26);
    std::string doc = make_document(text, std::string(872, 'f'));
    ASSERT_EQ(doc.size(), 71000u);
    fx.put("L.DOC", doc);
    RunResult r = fx.run("timbel", {"SHIFT", "L"});
    // Chunks of 32768, 32768 and 4464: (S - L) / 710 after each.
    EXPECT_BYTES(timbel_title + loaded("SHIFT.COD") + "L.DOC" + percent({(71000 - 37232) / 710, (71000 - 4464) / 710, 100}),
                 r.out);
    EXPECT_BYTES(make_document(shifted(text), std::string(872, 'f')), fx.file("L.DOC"));
}

TEST(Timbel, AsksForDocumentsItDoesNotRecognise)
{
    struct Case {
        std::string doc;
        std::string keys;
        std::string display;  // after the question
        std::string result;
    };
    std::string text = "some text";
    Case cases[] = {
        // Identification wrong.
        {make_document(text, "ff", 0x9B), "N", "", make_document(text, "ff", 0x9B)},
        {make_document(text, "ff", 0x9B), "T", percent({139}),
         make_document(shifted(text), "ff", 0x9B)},
        // End of text at the end of the file, beyond it, before the text: all of it after T.
        {make_document(text + "ff", "", 0x31), "T", percent({139}), make_document(shifted(text + "ff"), "", 0x31)},
        {make_document(text, "ff", 0x31, 5000), "T", percent({139}), make_document(shifted(text + "ff"), "", 0x31, 5000)},
        {make_document(text, "ff", 0x31, -7), "T", percent({139}), make_document(shifted(text + "ff"), "", 0x31, -7)},
        // 128 bytes: the end of text becomes 128; one pass of nothing.
        {make_document("", "", 0x31), "T", percent({128}), make_document("", "", 0x31)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_bytes(c.doc.substr(0, 2)) + " " + c.keys);
        Fixture fx;
        fx.put("Q.DOC", c.doc);
        RunResult r = fx.run("timbel", {"SHIFT", "Q"}, c.keys);
        EXPECT_EQ(r.status, 0);
        std::string after = c.keys == "N" ? "\r" : c.display;
        EXPECT_BYTES(timbel_title + loaded("SHIFT.COD") + "Q.DOC" + doc_question + backspaces(44) + after, r.out);
        EXPECT_BYTES(c.result, fx.file("Q.DOC"));
    }
}

TEST(Timbel, SkipsFilesTooShortForAHeaderWithoutAWord)
{
    Fixture fx;
    fx.put("A.DOC", std::string(127, 'a'));
    fx.put("B.DOC", make_document("b", ""));
    RunResult r = fx.run("timbel", {"SHIFT", "*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(timbel_title + loaded("SHIFT.COD") + "A.DOC" + "B.DOC" + doc_question + backspaces(44) + "\r", r.out);
    EXPECT_EQ(fx.file("A.DOC"), std::string(127, 'a'));
}

// --- tables with memo fields: the memo file goes with its table

namespace {

std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A dBASE III memo file: its header (the next free block, 3), then the two
// memos of blocks 1 and 2, each ended by 0x1A 0x1A.
std::string dbt(const std::string& first, const std::string& second)
{
    std::string m = le32(3) + std::string(508, '\0');
    for (const std::string& text : {first, second}) {
        std::string block = text + "\x1a\x1a";
        m += block + std::string(512 - block.size(), '\0');
    }
    return m;
}

// Three records of a character field of 10 and a memo field: the first and
// the deleted second point to memo 1, the third to memo 2.
const std::vector<DbfField> memo_fields{{'C', 10}, {'M', 10}};
std::string memo_table(unsigned char version, bool recoded)
{
    const std::string names[] = {"alpha     ", "beta      ", "gamma     "};
    const char* pointers[] = {"         1", "         1", "         2"};
    std::vector<std::string> records;
    for (size_t i = 0; i < 3; ++i)
        records.push_back((i == 1 ? "*" : " ") + (recoded ? shifted(names[i]) : names[i]) + pointers[i]);
    return make_table(version, memo_fields, records);
}
const std::string memo_one = "Kaunas, \xc1\xc8 gatve";
const std::string memo_two = "antras";
const std::string memo_before = dbt(memo_one, memo_two);
const std::string memo_after = dbt(shifted(memo_one), shifted(memo_two));
// 161 bytes: the display shows each record's character field offset.
const std::string memo_percent = percent({98, 119, 140});

} // namespace

TEST(SorvelMemo, RecodesTheMemoFileWithItsTableInPlace)
{
    Fixture fx;
    fx.put("KLIENTAI.DBF", memo_table(0x83, false));
    fx.put("klientai.dbt", memo_before);  // found ignoring letter case
    RunResult r = fx.run("sorvel", {"SHIFT", "KLIENTAI"});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "KLIENTAI.DBF su memo" + memo_percent, r.out);
    EXPECT_BYTES(memo_table(0x83, true), fx.file("KLIENTAI.DBF"));
    // Each memo once, though two records point to the first.
    EXPECT_BYTES(memo_after, fx.file("klientai.dbt"));
}

TEST(SorvelMemo, CopiesTheMemoFileBesideTheOutput)
{
    struct Case { std::vector<std::string> args; std::string line, folder, table, memo; } cases[] = {
        {{"SHIFT", "KLIENTAI", "out/"}, "KLIENTAI.DBF->out/KLIENTAI.DBF", "out", "KLIENTAI.DBF", "KLIENTAI.DBT"},
        {{"SHIFT", "klientai.dbf", "out/kopija.dbf"}, "KLIENTAI.DBF->out/kopija.dbf", "out", "kopija.dbf", "kopija.dbt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture fx;
        fx.put("KLIENTAI.DBF", memo_table(0x83, false));
        fx.put("KLIENTAI.DBT", memo_before);
        ASSERT_EQ(mkdir(fx.dir.file(c.folder).c_str(), 0755), 0);
        RunResult r = fx.run("sorvel", c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + c.line + " su memo" + memo_percent, r.out);
        EXPECT_EQ(folder_entries(fx.dir.file(c.folder)), (std::vector<std::string>{c.table, c.memo}));
        EXPECT_BYTES(memo_table(0x83, true), fx.file(c.folder + "/" + c.table));
        EXPECT_BYTES(memo_after, fx.file(c.folder + "/" + c.memo));
        EXPECT_BYTES(memo_table(0x83, false), fx.file("KLIENTAI.DBF"));
        EXPECT_BYTES(memo_before, fx.file("KLIENTAI.DBT"));
    }
}

TEST(SorvelMemo, AMissingMemoFileIsSaidAndTheTableRecodedAsBefore)
{
    Fixture fx;
    fx.put("KLIENTAI.DBF", memo_table(0x83, false));
    RunResult r = fx.run("sorvel", {"SHIFT", "KLIENTAI", "out/"});
    // The output folder is missing too: refused before anything is written.
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(mkdir(fx.dir.file("out").c_str(), 0755), 0);
    r = fx.run("sorvel", {"SHIFT", "KLIENTAI", "out/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "KLIENTAI.DBF->out/KLIENTAI.DBF - memo failas nerastas"
                     + memo_percent, r.out);
    EXPECT_EQ(folder_entries(fx.dir.file("out")), std::vector<std::string>{"KLIENTAI.DBF"});
    EXPECT_BYTES(memo_table(0x83, true), fx.file("out/KLIENTAI.DBF"));
    r = fx.run("sorvel", {"SHIFT", "KLIENTAI"});
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "KLIENTAI.DBF - memo failas nerastas" + memo_percent, r.out);
    EXPECT_BYTES(memo_table(0x83, true), fx.file("KLIENTAI.DBF"));
}

TEST(SorvelMemo, MemoOutputsArePlannedLikeAnyOther)
{
    struct Case { std::vector<std::string> args; std::string refusal; } cases[] = {
        // The table's output named like its memo file.
        {{"SHIFT", "KLIENTAI", "KLIENTAI.DBT"}, "Klaida - KLIENTAI.DBF rasytu i pradini faila KLIENTAI.DBT"},
        // A copy beside the input under another extension: its memo output
        // would be the input's own memo file.
        {{"SHIFT", "KLIENTAI", "KLIENTAI.W57"}, "Klaida - KLIENTAI.DBF rasytu i pradini faila KLIENTAI.DBT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        Fixture fx;
        fx.put("KLIENTAI.DBF", memo_table(0x83, false));
        fx.put("klientai.dbf", memo_table(0x83, false));
        fx.put("KLIENTAI.DBT", memo_before);
        RunResult r = fx.run("sorvel", c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + c.refusal + "\r\n", r.out);
        EXPECT_EQ(folder_entries(fx.dir.path()),
                  (std::vector<std::string>{"KLIENTAI.DBF", "KLIENTAI.DBT", "SHIFT.COD", "klientai.dbf"}));
        EXPECT_BYTES(memo_before, fx.file("KLIENTAI.DBT"));
        EXPECT_BYTES(memo_table(0x83, false), fx.file("KLIENTAI.DBF"));
    }
}

namespace {

std::string be32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}

// A Visual FoxPro table (asked for) whose one record points to the text
// memo of block 8 of its .FPT (64-byte blocks after the 512-byte header).
std::string foxpro_table(bool recoded)
{
    return make_table(0x30, {{'C', 10}, {'M', 4}}, {" " + (recoded ? shifted("vardas    ") : "vardas    ") + le32(8)});
}
std::string fpt(const std::string& text)
{
    std::string m = be32(9) + std::string(2, '\0') + "\x00\x40"s + std::string(504, '\0');
    m += be32(1) + be32(static_cast<std::uint32_t>(text.size())) + text;
    return m + std::string(576 - m.size(), '\0');
}

// Runs sorvel with a standard input that never answers, and sends SIGINT
// once the question is on its standard output: what it wrote, and the
// exit status.
std::pair<std::string, int> interrupt_at_question(const Fixture& fx, const std::vector<std::string>& args)
{
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        exec_in(fx.dir.path(), program_path("sorvel"), args, {});
    }
    close(in[0]);
    close(out[1]);
    std::string output;
    char buf[4096];
    bool sent = false;
    for (;;) {
        // One Ctrl-C, sent once the question is out, must end the key wait
        // whenever it comes: before the wait has begun or during it.
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, sent ? 30'000 : -1) == 0) {
            ADD_FAILURE() << "the key wait outlived its Ctrl-C: " << escape_bytes(output);
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        output.append(buf, static_cast<size_t>(n));
        if (!sent && output.size() >= 7 && output.compare(output.size() - 7, 7, "(T/N) >") == 0) {
            kill(pid, SIGINT);
            sent = true;
        }
    }
    close(out[0]);
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(sent) << escape_bytes(output);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

} // namespace

TEST(SorvelMemo, ANoOrCtrlCLeavesNeitherTableNorMemoCopy)
{
    const std::string old_table = "an older table", old_memo = "an older memo file";
    for (bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "Ctrl-C" : "N");
        Fixture fx;
        fx.put("KLIENTAI.DBF", foxpro_table(false));
        fx.put("KLIENTAI.FPT", fpt("teksto atmintine"));
        ASSERT_EQ(mkdir(fx.dir.file("out").c_str(), 0755), 0);
        fx.put("out/KLIENTAI.DBF", old_table);
        fx.put("out/KLIENTAI.FPT", old_memo);
        const std::vector<std::string> args{"SHIFT", "KLIENTAI", "out/"};
        const std::string asked = sorvel_title + loaded("SHIFT.COD") + "KLIENTAI.DBF->out/KLIENTAI.DBF" + dbf_question;
        if (interrupted) {
            auto [out, status] = interrupt_at_question(fx, args);
            EXPECT_EQ(status, 255);
            EXPECT_BYTES(asked + "^C\r\n", out);
        } else {
            RunResult r = fx.run("sorvel", args, "N");
            EXPECT_EQ(r.status, 0);
            EXPECT_BYTES(asked + backspaces(35) + "\r", r.out);
        }
        EXPECT_EQ(folder_entries(fx.dir.file("out")), (std::vector<std::string>{"KLIENTAI.DBF", "KLIENTAI.FPT"}));
        EXPECT_EQ(fx.file("out/KLIENTAI.DBF"), old_table);
        EXPECT_EQ(fx.file("out/KLIENTAI.FPT"), old_memo);
    }
    // And with T both come: the text memo recoded, its header and length not.
    Fixture fx;
    fx.put("KLIENTAI.DBF", foxpro_table(false));
    fx.put("KLIENTAI.FPT", fpt("teksto atmintine"));
    ASSERT_EQ(mkdir(fx.dir.file("out").c_str(), 0755), 0);
    RunResult r = fx.run("sorvel", {"SHIFT", "KLIENTAI", "out/"}, "T");
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "KLIENTAI.DBF->out/KLIENTAI.DBF" + dbf_question + backspaces(35)
                     + " su memo" + percent({98}), r.out);
    EXPECT_BYTES(foxpro_table(true), fx.file("out/KLIENTAI.DBF"));
    EXPECT_BYTES(fpt(shifted("teksto atmintine")), fx.file("out/KLIENTAI.FPT"));
}

TEST(SorvelMemo, AMemoFileLockedByAnotherRunLeavesItsTableAlone)
{
    Fixture fx;
    fx.put("KLIENTAI.DBF", memo_table(0x83, false));
    fx.put("KLIENTAI.DBT", memo_before);
    // Another run holds the memo file, as the program itself does.
    const int fd = open(fx.dir.file("KLIENTAI.DBT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    RunResult r = fx.run("sorvel", {"SHIFT", "KLIENTAI"});
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(sorvel_title + loaded("SHIFT.COD") + "KLIENTAI.DBF. Klaida - failas uzimtas kitos programos.\r\n", r.out);
    EXPECT_BYTES(memo_table(0x83, false), fx.file("KLIENTAI.DBF"));
    EXPECT_BYTES(memo_before, fx.file("KLIENTAI.DBT"));
}
