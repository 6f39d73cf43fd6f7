// sorvel and timbel on real tables and documents written by other tools,
// through a code table that changes every byte value (b to 255 - b): exactly
// the bytes of the text may change, every other byte must stay.
#include "test_support.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// The table with the bytes of its character fields inverted, the fields laid
// out as dBASE lays out records: after the deletion flag and all fields
// before them.
std::string expected_table(const std::string& table)
{
    if (table.size() < 32)
        return table;
    std::uint64_t count = at(table, 4) | at(table, 5) << 8 | at(table, 6) << 16 | std::uint64_t{at(table, 7)} << 24;
    std::uint64_t header_length = at(table, 8) | at(table, 9) << 8;
    std::uint64_t record_length = at(table, 10) | at(table, 11) << 8;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> fields;
    std::uint64_t offset = 1;
    for (size_t d = 32; d + 32 <= header_length && table[d] != '\r'; d += 32) {
        if (table[d + 11] == 'C')
            fields.emplace_back(offset, at(table, d + 16));
        offset += at(table, d + 16);
    }
    std::string out = table;
    for (std::uint64_t r = 0; r < count; ++r)
        for (auto [off, len] : fields) {
            std::uint64_t pos = header_length + r * record_length + off;
            if (pos + len > table.size())
                return out;
            for (std::uint64_t i = pos; i < pos + len; ++i)
                out[i] = static_cast<char>(255 - at(out, i));
        }
    return out;
}

struct Recoded {
    RunResult result;
    std::string before;
    std::string after;
    std::string memo_before;
    std::string memo_after;
    std::string memo_texts_before; // as python3-dbfread reads them; empty without it
    std::string memo_texts_after;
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

Recoded recode(const char* program, const std::string& fixture, const std::string& keys,
               const std::string& memo = "")
{
    ScopedTempDir dir;
    write_file(dir.file("INV.COD"), invert_table());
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
    spec.stdin_bytes = keys;
    spec.cwd = dir.path();
    run.result = run_program(spec);
    run.after = read_file(dir.file(fixture));
    if (!memo.empty()) {
        run.memo_after = read_file(dir.file(memo));
        run.memo_texts_after = independent_memo_texts(dir.file(fixture));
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
        EXPECT_EQ(run.result.out.substr(run.result.out.size() - 9), "\b\b\b    \r\n");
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
    EXPECT_EQ(run.result.out.substr(run.result.out.size() - 21), "   0%\b\b\b\b100\b\b\b    \r\n");

    // A Word for Windows document is not recognised: asked for, and left.
    run = recode("timbel", "lo_ooo40683-1-WW1.doc", "N");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.before, run.after);
}
