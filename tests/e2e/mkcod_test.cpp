// mkcod run as a program: the table on standard output, every failure as one
// line on standard error with status 1 and nothing on standard output.
#include "code_page_bytes.h"
#include "test_support.h"

#include <algorithm>
#include <cstdint>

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

const char* const code_pages[] = {"CP773", "CP775", "CP1257", "ISO-8859-13", "CP437", "CP850", "CP1252"};

// A Word-for-DOS document whose text is the given bytes, formatting bytes
// behind it (a document whose text runs to its end is not recognised).
std::string word_document(const std::string& text)
{
    std::string d(128, '\0');
    d[0] = '\x31';
    d[1] = '\xBE';
    const auto end_of_text = static_cast<std::uint32_t>(128 + text.size());
    for (size_t i = 0; i < 4; ++i)
        d[14 + i] = static_cast<char>((end_of_text >> (8 * i)) & 0xFF);
    return d + text + "formatting";
}

std::string every_byte()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// The text of a document recoded by timbel through `table` (mkcod's output).
std::string recoded_by_timbel(const std::string& table, const std::string& text)
{
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), table);
    write_file(dir.file("A.DOC"), word_document(text));
    RunResult r = run_in(program_path("timbel"), {"T", "A"}, dir.path());
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    return read_file(dir.file("A.DOC")).substr(128, text.size());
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
             "\r\n$B0 $80 U+2591 \xE2\x96\x91, CP1257 has no \xE2\x96\x91: put at $80, where CP1257 holds "
             "\xE2\x82\xAC, which CP773 lacks\r\n",
             "\r\n$C9 $9B U+2554 \xE2\x95\x94, CP1257 has no \xE2\x95\x94: put at $9B, where CP1257 holds "
             "\xE2\x80\xBA, which CP773 lacks\r\n",
             "\r\n$CE $A1 U+256C \xE2\x95\xAC, CP1257 has no \xE2\x95\xAC: put at $A1, which CP1257 leaves "
             "undefined\r\n",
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
        {{"", "CP1257"}, "mkcod: a code page name is empty (iconv -l lists them)\n"},
        {{"--translit", "CP1257", ""}, "mkcod: a code page name is empty (iconv -l lists them)\n"},
        {{"CP1257", "CP773//TRANSLIT"},
         "mkcod: CP773//TRANSLIT: a code page name takes no //TRANSLIT (mkcod --translit gives readable "
         "fallbacks)\n"},
        {{"CP773//IGNORE", "CP1257"},
         "mkcod: CP773//IGNORE: a code page name takes no //IGNORE (mkcod --translit gives readable "
         "fallbacks)\n"},
        {{"CP773", "../CP1257"}, "mkcod: iconv knows no code page ../CP1257 (iconv -l lists them)\n"},
        {{}, "Usage: mkcod [--translit | --strict] FROM TO\n"},
        {{"CP773"}, "Usage: mkcod [--translit | --strict] FROM TO\n"},
        {{"CP773", "CP1257", "CP775"}, "Usage: mkcod [--translit | --strict] FROM TO\n"},
        {{"--translit", "--strict", "CP773", "CP1257"}, "Usage: mkcod [--translit | --strict] FROM TO\n"},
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

// Every direction among the code pages Lithuanian and Western data comes
// in: the table is a permutation, agrees with iconv on every character both
// code pages hold, and the table of the other direction brings a document
// holding every byte back through timbel exactly.
TEST(Mkcod, LosslessTablesRoundTripThroughTimbel)
{
    const std::string all = every_byte();
    for (const char* a : code_pages) {
        for (const char* b : code_pages) {
            if (std::string(a) == b)
                continue;
            SCOPED_TRACE(std::string(a) + " -> " + b);
            RunResult there = mkcod({a, b});
            RunResult back = mkcod({b, a});
            ASSERT_EQ(there.status, 0) << there.err;
            ASSERT_EQ(back.status, 0) << back.err;
            const std::string recoded = recoded_by_timbel(there.out, all);
            ASSERT_EQ(recoded.size(), 256u);
            std::string sorted = recoded;
            std::sort(sorted.begin(), sorted.end(),
                      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
            EXPECT_BYTES(all, sorted);
            for (int byte = 0; byte < 256; ++byte) {
                if (auto expected = shared_byte(a, b, static_cast<unsigned char>(byte))) {
                    EXPECT_EQ(static_cast<unsigned char>(recoded[static_cast<size_t>(byte)]), *expected)
                        << "byte " << byte;
                }
            }
            EXPECT_BYTES(all, recoded_by_timbel(back.out, recoded));
        }
    }
}

// The frame of a CP773 form survives the way to CP1257 and back, and the
// letters are CP1257's.
TEST(Mkcod, BoxDrawnFrameComesBack)
{
    const std::string frame = "\xC9\xCD\xCD\xBB \xDC\xFDuolas \xBA 42 \xBA";  // ╔══╗ Ąžuolas ║ 42 ║
    const std::string there = recoded_by_timbel(mkcod({"CP773", "CP1257"}).out, frame);
    EXPECT_BYTES("\x9B\x9F\x9F\x8B \xC0\xFEuolas \x8A 42 \x8A", there);
    EXPECT_BYTES(frame, recoded_by_timbel(mkcod({"CP1257", "CP773"}).out, there));
}

// --translit: every character the target lacks becomes the first byte of
// iconv's transliteration in the same locale; the rest as without it.
TEST(Mkcod, TransliterationIsIconvs)
{
    const std::string all = every_byte();
    for (auto [a, b] : {std::pair{"CP773", "CP1257"}, {"CP1257", "CP773"}, {"CP775", "CP437"},
                        {"CP1252", "ISO-8859-13"}}) {
        SCOPED_TRACE(std::string(a) + " -> " + b);
        RunSpec spec;
        spec.program = program_path("mkcod");
        spec.args = {"--translit", a, b};
        spec.env = {"LC_ALL=C"};
        RunResult made = run_program(spec);
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_NE(made.out.find(std::string(", made by mkcod --translit ") + a + " " + b + "\r\n"),
                  std::string::npos);
        const std::string recoded = recoded_by_timbel(made.out, all);
        ASSERT_EQ(recoded.size(), 256u);
        for (int byte = 0; byte < 256; ++byte) {
            SCOPED_TRACE(byte);
            const std::string input(1, static_cast<char>(byte));
            const unsigned char got = static_cast<unsigned char>(recoded[static_cast<size_t>(byte)]);
            if (auto expected = shared_byte(a, b, static_cast<unsigned char>(byte))) {
                EXPECT_EQ(got, *expected);
            } else if (auto unicode = iconv_bytes(a, "UTF-32LE", input)) {
                auto fallback = iconv_bytes("UTF-32LE", std::string(b) + "//TRANSLIT", *unicode);
                ASSERT_TRUE(fallback && !fallback->empty());
                EXPECT_EQ(got, static_cast<unsigned char>((*fallback)[0]));
            }
        }
    }
    // Box drawing in CP1257 is many bytes to one: said in the comment.
    RunResult made = mkcod({"--translit", "CP773", "CP1257"});
    EXPECT_NE(made.out.find(": not reversible)\r\n"), std::string::npos);
}
