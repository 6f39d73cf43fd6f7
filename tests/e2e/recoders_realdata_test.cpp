// sorvel and timbel on real tables and documents written by other tools,
// through a code table that changes every byte value (b to 255 - b): exactly
// the bytes of the text may change, every other byte must stay.
#include "test_support.h"

#include <cstdint>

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
};

Recoded recode(const char* program, const std::string& fixture, const std::string& keys)
{
    ScopedTempDir dir;
    write_file(dir.file("INV.COD"), invert_table());
    Recoded run;
    run.before = read_file(source_path("tests/fixtures/realdata/" + fixture));
    EXPECT_FALSE(run.before.empty()) << fixture;
    write_file(dir.file(fixture), run.before);
    RunSpec spec;
    spec.program = program_path(program);
    spec.args = {"INV", fixture};
    spec.stdin_bytes = keys;
    spec.cwd = dir.path();
    run.result = run_program(spec);
    run.after = read_file(dir.file(fixture));
    return run;
}

} // namespace

TEST(RealData, SorvelChangesExactlyTheCharacterFields)
{
    struct Case { const char* file; const char* keys; } cases[] = {
        {"lo_ORowSet.dbf", ""},
        {"lo_testDB.dbf", ""},
        {"parsedbf_codepage.dbf", ""},
        {"dbfread_memotest.dbf", "T"},  // version 0x30 asks first
        {"mimetype_bad.dbf", "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Recoded run = recode("sorvel", c.file, c.keys);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out.substr(run.result.out.size() - 9), "\b\b\b    \r\n");
        EXPECT_BYTES(expected_table(run.before), run.after);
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
