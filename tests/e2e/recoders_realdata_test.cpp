// sorvel and timbel on real tables and documents written by other tools,
// through a code table that changes every byte value (b to 255 - b): exactly
// the bytes of the text may change, every other byte must stay.
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

namespace {

std::string invert_table()
{
    std::string t;
    for (int b = 0; b < 256; ++b)
        t += std::to_string(b) + " " + std::to_string(255 - b) + "\r\n";
    return t;
}

unsigned at(const std::string& s, size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

std::uint64_t le(const std::string& s, size_t i, int bytes)
{
    std::uint64_t v = 0;
    for (int b = bytes; b-- > 0;)
        v = v << 8 | at(s, i + static_cast<size_t>(b));
    return v;
}

std::uint64_t be(const std::string& s, size_t i, int bytes)
{
    std::uint64_t v = 0;
    for (int b = 0; b < bytes; ++b)
        v = v << 8 | at(s, i + static_cast<size_t>(b));
    return v;
}

bool is_visual_foxpro(unsigned char version)
{
    return version == 0x30 || version == 0x31 || version == 0x32;
}

struct Field {
    char type;
    std::uint64_t offset, length;
    unsigned flags; // Visual FoxPro's descriptor byte 18
};

struct Table {
    unsigned char version = 0;
    std::uint64_t count = 0, header_length = 0, record_length = 0;
    std::vector<Field> fields;
};

// The fields as dBASE lays out records: each after the deletion flag and
// all fields before it. dBASE 7 (0x04, 0x8C) has a 68-byte header and
// 48-byte descriptors (type at 32, length at 33), the others 32 and 32
// (type at 11, length at 16).
Table read_table(const std::string& table)
{
    Table t;
    if (table.size() < 32)
        return t;
    t.version = static_cast<unsigned char>(table[0]);
    t.count = le(table, 4, 4);
    t.header_length = le(table, 8, 2);
    t.record_length = le(table, 10, 2);
    const bool dbase7 = t.version == 0x04 || t.version == 0x8C;
    const size_t size = dbase7 ? 48 : 32;
    std::uint64_t offset = 1;
    for (size_t d = dbase7 ? 68 : 32; d + size <= t.header_length && d + size <= table.size() && table[d] != '\r';
         d += size) {
        const Field f{table[d + (dbase7 ? 32 : 11)], offset, at(table, d + (dbase7 ? 33 : 16)),
                      dbase7 ? 0u : at(table, d + 18)};
        t.fields.push_back(f);
        offset += f.length;
    }
    return t;
}

// Recoded in a Visual FoxPro table only when not marked binary (bit 0x04).
bool is_text(const Table& t, const Field& f)
{
    return !(is_visual_foxpro(t.version) && (f.flags & 0x04));
}

// The table with the bytes of its character fields inverted.
std::string expected_table(const std::string& table)
{
    const Table t = read_table(table);
    std::string out = table;
    for (std::uint64_t r = 0; r < t.count; ++r)
        for (const Field& f : t.fields) {
            if (f.type != 'C' || !is_text(t, f))
                continue;
            std::uint64_t pos = t.header_length + r * t.record_length + f.offset;
            if (pos + f.length > table.size())
                return out;
            for (std::uint64_t i = pos; i < pos + f.length; ++i)
                out[i] = static_cast<char>(255 - at(out, i));
        }
    return out;
}

enum class MemoLayout {
    dbase3, // 512-byte blocks, a text runs to its first 0x1A
    dbase4, // block size LE16 at 20; FF FF 08 00, then a LE32 length counting those 8 bytes
    foxpro, // block size BE16 at 6; a BE32 type (1: text), then a BE32 length
};

// The block a memo pointer names, 0 for none: 4 bytes are a little-endian
// number, others ASCII digits with blanks or NULs around them.
std::uint64_t memo_pointer(const std::string& bytes)
{
    if (bytes.size() == 4)
        return le(bytes, 0, 4);
    const size_t from = bytes.find_first_not_of(std::string(" \0", 2));
    if (from == std::string::npos)
        return 0;
    const std::string digits = bytes.substr(from, bytes.find_last_not_of(std::string(" \0", 2)) + 1 - from);
    return digits.find_first_not_of("0123456789") == std::string::npos ? std::stoull(digits) : 0;
}

// The memo file with the text of every memo of a text memo field inverted,
// each memo once, deleted records' too: a dBASE III text up to its 0x1A, a
// dBASE IV or FoxPro text as long as its block header says (FoxPro: of
// type 1 only), each cut at the next block that a memo pointer of any
// record names, and at the end of the file.
std::string expected_memo(const std::string& table, std::string memo, MemoLayout layout)
{
    const Table t = read_table(table);
    const bool vfp = is_visual_foxpro(t.version);
    std::set<std::uint64_t> named, texts;
    for (std::uint64_t r = 0; r < t.count; ++r) {
        const std::uint64_t base = t.header_length + r * t.record_length;
        if (base + t.record_length > table.size())
            break;
        for (const Field& f : t.fields) {
            // Visual FoxPro's B is a double; W is its blob.
            const bool pointer = f.type == 'M' || f.type == 'G' || f.type == 'P' || (f.type == 'B' && !vfp)
                || (f.type == 'W' && vfp);
            if (!pointer)
                continue;
            const std::uint64_t block = memo_pointer(table.substr(base + f.offset, f.length));
            if (block == 0)
                continue;
            named.insert(block);
            if (f.type == 'M' && is_text(t, f))
                texts.insert(block);
        }
    }
    const std::uint64_t block_size = layout == MemoLayout::dbase3 ? 512
        : layout == MemoLayout::dbase4                           ? le(memo, 20, 2)
                                                                 : be(memo, 6, 2);
    if (block_size == 0)
        return memo;
    for (std::uint64_t block : texts) {
        const std::uint64_t start = block * block_size;
        const auto next = named.upper_bound(block);
        const std::uint64_t limit = std::min<std::uint64_t>(next == named.end() ? memo.size() : *next * block_size,
                                                            memo.size());
        if (layout == MemoLayout::foxpro && start < 512)
            continue; // the header
        std::uint64_t from = start, to = limit;
        if (layout == MemoLayout::dbase3) {
            to = std::min<std::uint64_t>(memo.find('\x1a', start), limit);
        } else {
            if (start + 8 > memo.size())
                continue;
            from = start + 8;
            if (layout == MemoLayout::dbase4) {
                if (memo.compare(start, 4, std::string("\xff\xff\x08\x00", 4)) != 0 || le(memo, start + 4, 4) < 8)
                    continue;
                to = std::min(start + le(memo, start + 4, 4), limit);
            } else {
                if (be(memo, start, 4) != 1)
                    continue;
                to = std::min(from + be(memo, start + 4, 4), limit);
            }
        }
        for (std::uint64_t i = from; i < to; ++i)
            memo[i] = static_cast<char>(255 - at(memo, i));
    }
    return memo;
}

struct Recoded {
    RunResult result;
    std::string before;
    std::string after;
    std::string memo_before;
    std::string memo_after;
    std::string memo_texts_before; // as python3-dbfread reads them; empty without it
    std::string memo_texts_after;
    bool inputs_kept = true;               // a copy: the table and memo file as they were
    std::vector<std::string> out_entries;  // a copy: what the output folder holds
};

// The memo texts that python3-dbfread reads from a table, one line per
// record; empty when the reader is not installed.
std::string independent_memo_texts(const std::string& path)
{
    RunSpec spec;
    spec.program = "/usr/bin/python3";
    spec.args = {source_path("tests/support/memo_texts.py"), path};
    if (access(spec.program.c_str(), X_OK) != 0)
        return "";
    RunResult run = run_program(spec);
    EXPECT_TRUE(run.status == 0 || run.status == 77) << run.err;
    return run.status == 0 ? run.out : "";
}

// A copy into the folder out: the outfile argument, and the names in out
// that the table and its memo file get.
struct CopyTo {
    std::string outfile;
    std::string table;
    std::string memo;
};

// Recodes a fixture (and its memo file) in place, or as a copy into out.
Recoded recode(const char* program, const std::string& fixture, const std::string& keys,
               const std::string& memo = "", const std::optional<CopyTo>& copy = std::nullopt)
{
    ScopedTempDir dir;
    write_file(dir.file("INV.COD"), invert_table());
    if (copy) {
        EXPECT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    }
    Recoded run;
    run.before = read_file(source_path("tests/fixtures/realdata/" + fixture));
    EXPECT_FALSE(run.before.empty()) << fixture;
    write_file(dir.file(fixture), run.before);
    if (!memo.empty()) {
        run.memo_before = read_file(source_path("tests/fixtures/realdata/" + memo));
        write_file(dir.file(memo), run.memo_before);
        run.memo_texts_before = independent_memo_texts(dir.file(fixture));
    }
    RunSpec spec;
    spec.program = program_path(program);
    spec.args = {"INV", fixture};
    if (copy)
        spec.args.push_back(copy->outfile);
    spec.stdin_bytes = keys;
    spec.cwd = dir.path();
    run.result = run_program(spec);
    const std::string table_after = copy ? "out/" + copy->table : fixture;
    run.after = read_file(dir.file(table_after));
    if (!memo.empty()) {
        run.memo_after = read_file(dir.file(copy ? "out/" + copy->memo : memo));
        run.memo_texts_after = independent_memo_texts(dir.file(table_after));
    }
    if (copy) {
        run.inputs_kept = read_file(dir.file(fixture)) == run.before
            && (memo.empty() || read_file(dir.file(memo)) == run.memo_before);
        run.out_entries = folder_entries(dir.file("out"));
    }
    return run;
}

// A FoxPro memo file with the text of the memos of these blocks inverted.
std::string expected_fpt(std::string memo, std::initializer_list<std::uint64_t> blocks)
{
    const std::uint64_t block_size = at(memo, 6) << 8 | at(memo, 7);
    for (std::uint64_t block : blocks) {
        const std::uint64_t p = block * block_size;
        const std::uint64_t length = std::uint64_t{at(memo, p + 4)} << 24 | at(memo, p + 5) << 16
            | at(memo, p + 6) << 8 | at(memo, p + 7);
        for (std::uint64_t i = p + 8; i < p + 8 + length; ++i)
            memo[i] = static_cast<char>(255 - at(memo, i));
    }
    return memo;
}

// The hex texts with every byte b turned into 255 - b.
std::string inverted_texts(const std::string& texts)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = texts;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        const char* hi = std::strchr(digits, out[i]);
        const char* lo = std::strchr(digits, out[i + 1]);
        if (!hi || !lo || !*hi || !*lo)
            continue;
        const int b = 255 - static_cast<int>((hi - digits) * 16 + (lo - digits));
        out[i] = digits[b >> 4];
        out[i + 1] = digits[b & 15];
        ++i;
    }
    return out;
}

// The hex texts, one line per record and a cell per memo field, with every
// cell but the one of column `kept` inverted.
std::string inverted_except_column(const std::string& texts, size_t kept)
{
    std::istringstream lines(texts);
    std::string out, line;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string cell;
        for (size_t column = 0; cells >> cell; ++column)
            out += (column ? " " : "") + (column == kept ? cell : inverted_texts(cell));
        out += "\n";
    }
    return out;
}

const std::string sorvel_title = "\r\nSORVEL - dBASE (.DBF) failu simboliniu lauku perkodavimas\r\n";
const std::string dbf_question = " - tai tikrai .DBF failas ?  (T/N) >";

} // namespace

TEST(RealData, SorvelChangesExactlyTheCharacterFields)
{
    struct Case { const char* file; const char* keys; const char* memo; } cases[] = {
        {"lo_ORowSet.dbf", "", ""},
        {"lo_testDB.dbf", "", "lo_testDB.dbt"},
        {"parsedbf_codepage.dbf", "", ""},
        {"dbfread_memotest.dbf", "T", "dbfread_memotest.FPT"},  // version 0x30 asks first
        {"mimetype_bad.dbf", "T", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Recoded run = recode("sorvel", c.file, c.keys, c.memo);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_TRUE(run.result.out.ends_with("\b\b\b    \r\n")) << escape_bytes(run.result.out);
        EXPECT_EQ(run.result.out.find(" su memo   0%") != std::string::npos, *c.memo != 0);
        EXPECT_BYTES(expected_table(run.before), run.after);
    }
}

TEST(RealData, SorvelRecodesExactlyTheTextOfTheMemos)
{
    // lo_testDB's memo file holds its header alone: no record has a memo.
    Recoded run = recode("sorvel", "lo_testDB.dbf", "", "lo_testDB.dbt");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_BYTES(run.memo_before, run.memo_after);
    // Blocks 1, 2 and 4 are the records' (4 a deleted one's); 3 is free.
    run = recode("sorvel", "dbfread_memotest.dbf", "T", "dbfread_memotest.FPT");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_BYTES(expected_fpt(run.memo_before, {1, 2, 4}), run.memo_after);
}

TEST(RealData, AnIndependentReaderReadsTheMemosRecoded)
{
    for (auto [table, memo, keys] : {std::tuple{"lo_testDB.dbf", "lo_testDB.dbt", ""},
                                     std::tuple{"dbfread_memotest.dbf", "dbfread_memotest.FPT", "T"}}) {
        SCOPED_TRACE(table);
        Recoded run = recode("sorvel", table, keys, memo);
        if (run.memo_texts_before.empty())
            GTEST_SKIP() << "python3-dbfread is not installed (scripts/deps lists it)";
        EXPECT_EQ(run.memo_texts_after, inverted_texts(run.memo_texts_before));
    }
}

TEST(RealData, TimbelChangesExactlyTheText)
{
    Recoded run = recode("timbel", "lo_Word_5.0_DOS.doc", "");
    EXPECT_EQ(run.result.status, 0);
    ASSERT_EQ(run.after.size(), 7168u);
    std::string expected = run.before;
    for (size_t i = 128; i < 3150; ++i)
        expected[i] = static_cast<char>(255 - at(expected, i));
    EXPECT_BYTES(expected, run.after);
    // 7168 bytes: one chunk, (7168 - 0) / 71.
    EXPECT_TRUE(run.result.out.ends_with("   0%\b\b\b\b100\b\b\b    \r\n")) << escape_bytes(run.result.out);

    // A Word for Windows document is not recognised: asked for, and left.
    run = recode("timbel", "lo_ooo40683-1-WW1.doc", "N");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.before, run.after);
}

TEST(RealData, SorvelRecodesADbase7AndAVisualFoxProTableWithTheirMemoFiles)
{
    // Neither version is one of the four known: asked, and answered T.
    struct Case { const char* table; const char* memo; MemoLayout layout; const char* upper_memo; } cases[] = {
        // Its IMAGE memos are pictures in a text memo field: the field's type
        // is all a table tells, so they are recoded too.
        {"phpx_dBaseVII.dbf", "phpx_dBaseVII.dbt", MemoLayout::dbase4, "phpx_dBaseVII.DBT"},
        // NAME_BIN and BIO_BIN are marked binary; V, Q, W and G fields and
        // the blob's memos keep their bytes.
        {"phpx_vfp.dbf", "phpx_vfp.fpt", MemoLayout::foxpro, "phpx_vfp.FPT"},
    };
    for (const auto& c : cases) {
        const std::string table = c.table, base = table.substr(0, table.size() - 4);
        // In place; to out/, which stands for out/*.DBF; to out/*.*, which
        // keeps the input's extension. The memo file's extension follows
        // the letter case of the output's.
        const std::optional<CopyTo> placements[] = {
            std::nullopt,
            CopyTo{"out/", base + ".DBF", c.upper_memo},
            CopyTo{"out/*.*", c.table, c.memo},
        };
        for (const std::optional<CopyTo>& copy : placements) {
            SCOPED_TRACE(table + (copy ? " to " + copy->outfile : " in place"));
            Recoded run = recode("sorvel", c.table, "T", c.memo, copy);
            EXPECT_EQ(run.result.status, 0);
            const std::string line = table + (copy ? "->out/" + copy->table : "");
            // One line: the table's, the memo file with it.
            EXPECT_TRUE(run.result.out.starts_with(sorvel_title + "Kodavimas pagal INV.COD   \r\n" + line + dbf_question
                                                   + std::string(35, '\b') + " su memo   0%"))
                << escape_bytes(run.result.out);
            EXPECT_TRUE(run.result.out.ends_with("\b\b\b    \r\n")) << escape_bytes(run.result.out);
            EXPECT_EQ(std::count(run.result.out.begin(), run.result.out.end(), '\n'), 4);
            EXPECT_BYTES(expected_table(run.before), run.after);
            EXPECT_BYTES(expected_memo(run.before, run.memo_before, c.layout), run.memo_after);
            if (copy) {
                EXPECT_TRUE(run.inputs_kept);
                EXPECT_EQ(run.out_entries, (std::vector<std::string>{copy->table, copy->memo}));
            }
        }
    }
}

TEST(RealData, AnIndependentReaderReadsTheVisualFoxProTextMemosRecodedAndTheBinaryOnesAsTheyWere)
{
    Recoded run = recode("sorvel", "phpx_vfp.dbf", "T", "phpx_vfp.fpt");
    ASSERT_EQ(run.result.status, 0);
    if (run.memo_texts_before.empty())
        GTEST_SKIP() << "python3-dbfread is not installed (scripts/deps lists it)";
    // The memo fields in order: BIO, IMAGE, BIO_BIN (marked binary).
    EXPECT_EQ(std::count(run.memo_texts_before.begin(), run.memo_texts_before.end(), '\n'), 3);
    EXPECT_EQ(run.memo_texts_after, inverted_except_column(run.memo_texts_before, 2));
}
