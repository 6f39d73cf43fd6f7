// sorvel on a table and its memo file as one unit: which memo file a table
// takes, the runs refused before any file is touched, and the bytes of memo
// files whose pointers, lengths, block sizes or end marks are not the
// usual ones. Exact console bytes, exit status and every file afterwards.
#include "recoder_files.h"
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string sorvel_title = "\r\nSORVEL - dBASE (.DBF) failu simboliniu lauku perkodavimas\r\n";
const std::string loaded = "Kodavimas pagal INV.COD   \r\n";

// The code table b -> 255 - b. Every byte changes, the bytes of block
// headers and lengths too, so a byte recoded that should have stayed shows,
// and so does a byte recoded twice: it is back to what it was.
std::string invert_table()
{
    std::string t;
    for (int b = 0; b < 256; ++b)
        t += std::to_string(b) + " " + std::to_string(255 - b) + "\r\n";
    return t;
}

std::string inverted(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(255 - static_cast<unsigned char>(c));
    return s;
}

// The bytes with [from, to) inverted: what INV makes of a memo's text there.
std::string inverted_range(std::string s, std::size_t from, std::size_t to)
{
    return s.replace(from, to - from, inverted(s.substr(from, to - from)));
}

std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    put_le(s, 0, v, 4);
    return s;
}

std::string be32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (std::size_t i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}

// Lower-case text of n bytes, no 0x1A in it.
std::string text(std::size_t n, char first = 'a')
{
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (static_cast<std::size_t>(first - 'a') + i * 3) % 26);
    return s;
}

// Writes `bytes` into the memo file at `at`, growing it as needed.
void place(std::string& file, std::size_t at, const std::string& bytes)
{
    if (file.size() < at + bytes.size())
        file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
}

// A table of a character field of 10 and a memo field, one record per
// block number given (0: no memo), and a general (G) field when
// `general_blocks` gives its blocks. A memo field is 10 bytes of digits, or
// 4 bytes of a little-endian number in a FoxPro table.
std::string memo_table(unsigned char version, const std::vector<std::uint32_t>& blocks, bool recoded = false,
                       const std::vector<std::uint32_t>& general_blocks = {})
{
    const bool binary = version == 0xF5;
    const auto pointer = [binary](std::uint32_t block) {
        const std::string digits = block ? std::to_string(block) : "";
        return binary ? le32(block) : std::string(10 - digits.size(), ' ') + digits;
    };
    const std::string names[] = {"alpha     ", "beta      ", "gamma     ", "delta     "};
    std::vector<std::string> records;
    for (std::size_t r = 0; r < blocks.size(); ++r) {
        const std::string name = recoded ? inverted(names[r % 4]) : names[r % 4];
        records.push_back(" " + name + pointer(blocks[r]) + (general_blocks.empty() ? "" : pointer(general_blocks[r])));
    }
    std::vector<DbfField> fields{{'C', 10}, {'M', binary ? 4 : 10}};
    if (!general_blocks.empty())
        fields.push_back({'G', binary ? 4 : 10});
    return make_table(version, fields, records);
}

// The percent display over a table whose one character field comes first:
// a record's value is the offset of its character field over a hundredth
// of the table's size, shown when it changes what is shown, at most 100.
std::string percent_display(const std::string& table)
{
    std::string s = "   0%\b";
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(table[i])); };
    const std::uint64_t count = byte(4) | byte(5) << 8, header = byte(8) | byte(9) << 8,
                        record = byte(10) | byte(11) << 8;
    std::uint64_t shown = 0;
    for (std::uint64_t r = 0; table.size() > 100 && r < count; ++r) {
        const std::uint64_t v = std::min<std::uint64_t>((header + r * record + 1) / (table.size() / 100), 100);
        if (v == shown)
            continue;
        shown = v;
        const std::string digits = std::to_string(v);
        s += "\b\b\b" + std::string(3 - digits.size(), ' ') + digits;
    }
    return s + "\b\b\b    \r\n";
}

// A dBASE III memo file of one memo, block 1, ended by 0x1A 0x1A; the
// header holds the next free block, 2.
std::string dbt(const std::string& memo)
{
    std::string m = le32(2) + std::string(508, '\0') + memo + "\x1a\x1a";
    return m + std::string(1024 - m.size(), '\0');
}

// A table of one record and its memo file, before and as sorvel leaves them.
const std::string table_before = memo_table(0x83, {1});
const std::string table_after = memo_table(0x83, {1}, true);
const std::string memo_text = "Vilnius, Gedimino pr. 9";
const std::string memo_before = dbt(memo_text);
const std::string memo_after = dbt(inverted(memo_text));
const std::string one_record_percent = percent_display(table_before);

// Every regular file under the folder, by its path from it (hidden ones,
// such as a temporary copy left behind, too).
Files folder_files(const std::string& dir)
{
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().lexically_relative(dir).string()] = read_file(e.path());
    return files;
}

// A run in a folder of the files `before` (a name ending in '/' is a
// folder) and INV.COD: its status, its console bytes after the code
// table's line, and every file of the folder afterwards besides INV.COD
// (the folders of `after` must be there, and no file but those listed).
struct FolderRun {
    const char* what;
    std::vector<std::string> args;
    Files before;
    int status;
    std::string out;
    Files after;
};

void check_run(const FolderRun& c)
{
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("INV.COD"), invert_table());
    for (const auto& [name, bytes] : c.before) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        if (name.back() != '/')
            write_file(dir.file(name), bytes);
    }
    RunSpec spec;
    spec.program = program_path("sorvel");
    spec.args = c.args;
    spec.cwd = dir.path();
    const RunResult r = run_program(spec);
    EXPECT_EQ(r.status, c.status);
    EXPECT_BYTES(sorvel_title + loaded + c.out, r.out);
    Files now = folder_files(dir.path());
    EXPECT_EQ(now.erase("INV.COD"), 1u);
    for (const auto& [name, bytes] : c.after) {
        if (name.back() == '/') {
            EXPECT_TRUE(fs::is_directory(dir.file(name))) << name << " is missing";
            continue;
        }
        EXPECT_TRUE(now.count(name)) << name << " is missing";
        if (now.count(name)) {
            EXPECT_BYTES(bytes, now[name]) << name;
        }
    }
    for (const auto& [name, bytes] : now)
        EXPECT_TRUE(c.after.count(name)) << name << " is left behind";
}

} // namespace

TEST(SorvelMemoUnit, ATableTakesTheMemoFileOfItsOwnNameAndOnlyOnce)
{
    const FolderRun cases[] = {
        // The exact name wins over one in another letter case.
        {"a.dbf beside A.DBF", {"INV", "a.dbf"},
         {{"a.dbf", table_before}, {"a.dbt", memo_before}, {"A.DBF", table_before}, {"A.DBT", memo_before}}, 0,
         "a.dbf su memo" + one_record_percent,
         {{"a.dbf", table_after}, {"a.dbt", memo_after}, {"A.DBF", table_before}, {"A.DBT", memo_before}}},
        {"A.DBF beside a.dbf", {"INV", "A.DBF"},
         {{"a.dbf", table_before}, {"a.dbt", memo_before}, {"A.DBF", table_before}, {"A.DBT", memo_before}}, 0,
         "A.DBF su memo" + one_record_percent,
         {{"a.dbf", table_before}, {"a.dbt", memo_before}, {"A.DBF", table_after}, {"A.DBT", memo_after}}},
        // t.w57's memo file would be t.dbt; T.DBT is T.DBF's.
        {"t.w57 beside T.DBF", {"INV", "t.w57"}, {{"t.w57", table_before}, {"T.DBF", table_before}, {"T.DBT", memo_before}},
         1, "t.w57 - memo failas nerastas" + one_record_percent,
         {{"t.w57", table_after}, {"T.DBF", table_before}, {"T.DBT", memo_before}}},
        // The only candidate, and no table of its own: taken.
        {"x.dbf with X.DBT alone", {"INV", "x.dbf"}, {{"x.dbf", table_before}, {"X.DBT", memo_before}}, 0,
         "x.dbf su memo" + one_record_percent, {{"x.dbf", table_after}, {"X.DBT", memo_after}}},
        // A pattern that matches the memo file too: it goes with its table,
        // recoded once, and has no line of its own.
        {"A.* in place", {"INV", "A.*"}, {{"A.DBF", table_before}, {"A.DBT", memo_before}}, 0,
         "A.DBF su memo" + one_record_percent, {{"A.DBF", table_after}, {"A.DBT", memo_after}}},
        {"A.* to a folder", {"INV", "A.*", "out/"}, {{"A.DBF", table_before}, {"A.DBT", memo_before}, {"out/", ""}}, 0,
         "A.DBF->out/A.DBF su memo" + one_record_percent,
         {{"A.DBF", table_before}, {"A.DBT", memo_before}, {"out/A.DBF", table_after}, {"out/A.DBT", memo_after}}},
    };
    for (const FolderRun& c : cases)
        check_run(c);
}

TEST(SorvelMemoUnit, AnAmbiguousOrCollidingMemoFileRefusesTheRunBeforeAnyFileIsTouched)
{
    const Files ambiguous{{"m.Dbf", table_before}, {"M.DBT", memo_before}, {"m.dbt", memo_before}};
    const Files ambiguous_in_sub{{"sub/m.Dbf", table_before}, {"sub/M.DBT", memo_before},
                                 {"sub/m.dbt", memo_before}, {"out/", ""}};
    const Files with_memo{{"T.DBF", table_before}, {"T.DBT", memo_before}};
    const FolderRun cases[] = {
        // m.Dbf's own would be m.Dbt: two others, in byte order.
        {"an ambiguous memo file", {"INV", "m.Dbf"}, ambiguous, 1,
         "Klaida - m.Dbf memo failas neaiskus: M.DBT ar m.dbt\r\n", ambiguous},
        {"an ambiguous memo file, named with its folder, to a copy", {"INV", "./sub/m.Dbf", "out/"},
         ambiguous_in_sub, 1, "Klaida - ./sub/m.Dbf memo failas neaiskus: ./sub/M.DBT ar ./sub/m.dbt\r\n",
         ambiguous_in_sub},
        // The copy T.W57's memo file would be T.DBT, the input's own.
        {"a copy whose memo file is the input's", {"INV", "T.DBF", "T.W57"}, with_memo, 1,
         "Klaida - T.DBF rasytu i pradini faila T.DBT\r\n", with_memo},
    };
    for (const FolderRun& c : cases)
        check_run(c);
}

TEST(SorvelMemoUnit, AMemoFileThatIsNoRegularFileRefusesTheRunBeforeAnyFileIsTouched)
{
    struct Kind {
        const char* what;
        int (*make)(const char* path);
    } kinds[] = {
        {"a FIFO", [](const char* path) { return mkfifo(path, 0644); }},
        {"a folder", [](const char* path) { return mkdir(path, 0755); }},
        {"a link to a device", [](const char* path) { return symlink("/dev/null", path); }},
    };
    for (const Kind& kind : kinds) {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(std::string(kind.what) + (copy ? ", to a copy" : ", in place"));
            ScopedTempDir dir;
            write_file(dir.file("INV.COD"), invert_table());
            write_file(dir.file("T.DBF"), table_before);
            ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
            ASSERT_EQ(kind.make(dir.file("T.DBT").c_str()), 0);
            // A run that opened the FIFO would wait for a writer for ever:
            // timeout ends it with status 124, well before the test's own
            // time limit.
            RunSpec spec;
            spec.program = "/usr/bin/timeout";
            spec.args = {"-k", "5", "20", program_path("sorvel"), "INV", "T"};
            if (copy)
                spec.args.push_back("out/");
            spec.cwd = dir.path();
            const RunResult r = run_program(spec);
            EXPECT_EQ(r.status, 1);
            EXPECT_BYTES(sorvel_title + loaded + "Klaida - memo failas T.DBT nera paprastas failas\r\n", r.out);
            EXPECT_BYTES(table_before, read_file(dir.file("T.DBF")));
            EXPECT_EQ(folder_entries(dir.file("out")), std::vector<std::string>{});
            EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"INV.COD", "T.DBF", "T.DBT", "out"}));
        }
    }
}

namespace {

// A dBASE IV memo file: its header (next free block 3, the block size at
// bytes 20-21) and the memos of blocks 1 and 2, each FF FF 08 00, then a
// length that counts those 8 bytes, then its text.
const std::string dbase4_text_mark("\xff\xff\x08\x00", 4);
std::string dbase4_memo(std::uint16_t block_size)
{
    std::string m = le32(3) + std::string(508, '\0');
    put_le(m, 20, block_size, 2);
    // Block 1 claims 700 bytes of text, over the start of block 2 at 1024.
    place(m, 512, dbase4_text_mark + le32(8 + 700) + text(504));
    place(m, 1024, dbase4_text_mark + le32(8 + 30) + text(30, 'k'));
    m.resize(1536, '\0');
    return m;
}

// A FoxPro memo file of 64-byte blocks after its 512-byte header (the
// first memo block is 8); each memo a big-endian type and length.
std::string fpt_memo()
{
    std::string m = be32(12) + std::string(2, '\0') + std::string("\x00\x40", 2) + std::string(504, '\0');
    place(m, 8 * 64, be32(1) + be32(20) + text(20));
    // 100 bytes of text: into block 10, which no record names.
    place(m, 9 * 64, be32(1) + be32(100) + text(100, 'f'));
    // A picture: type 0.
    place(m, 11 * 64, be32(0) + be32(40) + std::string(40, 'p'));
    m.resize(12 * 64, '\0');
    return m;
}

// A dBASE III memo file whose memos of blocks 1 and 4 have no end mark:
// block 1's text fills blocks 1 and 2, block 4's runs to the end of the
// file; block 3's ends at its 0x1A 0x1A.
std::string dbase3_memo_without_marks()
{
    std::string m = le32(5) + std::string(508, '\0');
    place(m, 512, text(1024));
    place(m, 1536, text(100, 'm') + "\x1a\x1a");
    place(m, 2048, text(200, 'q'));
    return m;
}

} // namespace

TEST(SorvelMemoUnit, EachMemoTextIsRecodedOnceUpToItsEndOrTheNextNamedBlock)
{
    struct Case {
        const char* what;
        unsigned char version;
        std::vector<std::uint32_t> blocks; // one record each
        std::vector<std::uint32_t> general_blocks; // none: no G field
        const char* memo_name;
        std::string memo;
        std::string memo_after;
        std::string word; // after the table's name
        int status;
    } cases[] = {
        // 4-byte pointers in a FoxPro 2 table; the picture keeps its bytes.
        {"FoxPro 2, 4-byte pointers", 0xF5, {9, 8, 11}, {}, "T.FPT", fpt_memo(),
         inverted_range(inverted_range(fpt_memo(), 8 * 64 + 8, 8 * 64 + 28), 9 * 64 + 8, 9 * 64 + 108), " su memo", 0},
        // Block 1's length runs over block 2, which a record names: its
        // text ends there; block 2's header stays and its text is recoded once.
        {"dBASE IV, a length over the next memo", 0x8B, {2, 1}, {}, "T.DBT", dbase4_memo(512),
         inverted_range(inverted_range(dbase4_memo(512), 520, 1024), 1032, 1062), " su memo", 0},
        // The same when block 2 is a G field's: it keeps all its bytes.
        {"dBASE IV, a length over a general field's memo", 0x8B, {1}, {2}, "T.DBT", dbase4_memo(512),
         inverted_range(dbase4_memo(512), 520, 1024), " su memo", 0},
        // No block size: the memos cannot be found.
        {"dBASE IV, block size 0", 0x8B, {2, 1}, {}, "T.DBT", dbase4_memo(0), dbase4_memo(0),
         " - memo failas neperkoduotas", 1},
        // Block 1 is named twice and recoded once.
        {"dBASE III, memos without end marks", 0x83, {4, 1, 1, 3}, {}, "T.DBT", dbase3_memo_without_marks(),
         inverted_range(inverted_range(inverted_range(dbase3_memo_without_marks(), 512, 1536), 1536, 1636), 2048, 2248),
         " su memo", 0},
    };
    for (const Case& c : cases) {
        const std::string table = memo_table(c.version, c.blocks, false, c.general_blocks);
        const std::string table_recoded = memo_table(c.version, c.blocks, true, c.general_blocks);
        const std::string memo = c.memo_name;
        // In place, then as a copy into a folder: the inputs stay.
        check_run({c.what, {"INV", "T"}, {{"T.DBF", table}, {memo, c.memo}}, c.status,
                   "T.DBF" + c.word + percent_display(table), {{"T.DBF", table_recoded}, {memo, c.memo_after}}});
        check_run({c.what, {"INV", "T", "out/"}, {{"T.DBF", table}, {memo, c.memo}, {"out/", ""}}, c.status,
                   "T.DBF->out/T.DBF" + c.word + percent_display(table),
                   {{"T.DBF", table}, {memo, c.memo}, {"out/T.DBF", table_recoded}, {"out/" + memo, c.memo_after}}});
    }
}
