// mkcod run as a program: the table on standard output, every failure as one
// line on standard error with status 1 and nothing on standard output.
#include "test_support.h"

namespace {

RunResult run_in(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd = "")
{
    RunSpec spec;
    spec.program = program;
    spec.args = args;
    spec.cwd = cwd;
    return run_program(spec);
}

RunResult mkcod(const std::vector<std::string>& args)
{
    return run_in(program_path("mkcod"), args);
}

} // namespace

TEST(Mkcod, WritesTheChangedBytesWithTheirCharacters)
{
    RunResult r = mkcod({"CP773", "CP1257"});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("", r.err);
    EXPECT_EQ(r.out.rfind("$80 $C3 U+0106 \xC4\x86, made by mkcod CP773 CP1257\r\n", 0), 0u)
        << escape_bytes(r.out.substr(0, 80));
    for (const char* line : {
             "\r\n$DD $E0 U+0105 \xC4\x85\r\n",  // ą
             "\r\n$FD $FE U+017E \xC5\xBE\r\n",  // ž
             "\r\n$B0 $B0 U+2591 \xE2\x96\x91, CP1257 has no such character: kept as it is\r\n",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << escape_bytes(line);
    }
    EXPECT_EQ(r.out.find("\r\n$41 "), std::string::npos) << "ASCII stays unlisted";
}

TEST(Mkcod, FailsWithOneLine)
{
    struct Case { std::vector<std::string> args; std::string err; } cases[] = {
        {{"--strict", "CP773", "CP1257"}, "mkcod: CP1257 has no character U+2591 (byte $B0 of CP773)\n"},
        {{"UTF-8", "CP1257"}, "mkcod: UTF-8 is not a single-byte code page\n"},
        {{"CP773", "utf-8"}, "mkcod: utf-8 is not a single-byte code page\n"},
        {{"CP999", "CP1257"}, "mkcod: iconv knows no code page CP999 (iconv -l lists them)\n"},
        {{}, "Usage: mkcod [--strict] FROM TO\n"},
        {{"CP773"}, "Usage: mkcod [--strict] FROM TO\n"},
        {{"CP773", "CP1257", "CP775"}, "Usage: mkcod [--strict] FROM TO\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        RunResult r = mkcod(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_BYTES("", r.out);
        EXPECT_BYTES(c.err, r.err);
    }
}

TEST(Mkcod, StrictTableOfTwoNamesOfOneCodePageIsEmpty)
{
    RunResult r = mkcod({"--strict", "CP1257", "WINDOWS-1257"});
    EXPECT_EQ(r.status, 0);
    EXPECT_BYTES("", r.out);
    EXPECT_BYTES("", r.err);
}

// A table mkcod writes recodes a table's text as iconv would.
TEST(Mkcod, TableRecodesWithSorvel)
{
    ScopedTempDir dir;
    RunResult made = mkcod({"CP773", "CP1257"});
    ASSERT_EQ(made.status, 0);
    write_file(dir.file("LT.COD"), made.out);
    write_file(dir.file("ZMONES.DBF"), read_file(source_path("samples/ZMONES.DBF")));
    RunResult r = run_in(program_path("sorvel"), {"LT", "ZMONES.DBF", "OUT.DBF"}, dir.path());
    ASSERT_EQ(r.status, 0) << escape_bytes(r.out);
    RunResult expected = run_in("/bin/sh", {"-c", "iconv -f CP773 -t CP1257 < ZMONES.DBF"}, dir.path());
    ASSERT_EQ(expected.status, 0);
    // Header bytes outside the character fields can differ only where iconv
    // changes non-text bytes: compare the records, after the header.
    const std::string out = read_file(dir.file("OUT.DBF"));
    ASSERT_EQ(out.size(), expected.out.size());
    EXPECT_BYTES(expected.out.substr(129), out.substr(129));
}
