/*
 * Checks made tables against known letters, then the rules for listing and refusing, then the
 * exact .COD text, and last loads a made table back. Most cases run the system's iconv, so they
 * need it to know the code pages named. Lookups go through entry_of, which takes an unlisted byte
 * as mapped to itself; the last test expects the same of the loader.
 */
#include "code_page_table.h"

#include "code_table.h"
#include "test_support.h"

namespace {

// The entry of `byte` in the made table; the byte itself when it is not listed.
CodePageEntry entry_of(const std::vector<CodePageEntry>& entries, unsigned char byte)
{
    for (const CodePageEntry& e : entries)
        if (e.from_byte == byte)
            return e;
    // The entries do not tell the character of an unlisted byte, so 0 stands in for it.
    return {byte, byte, 0, false};
}

} // namespace

// The bytes of these letters, from the code page charts.
TEST(CodePageTable, MapsLettersAsTheCodePagesHoldThem)
{
    struct Case { const char* from; const char* to; unsigned char from_byte; unsigned char to_byte; char32_t character; } cases[] = {
        {"CP773", "CP1257", 0xDD, 0xE0, 0x0105},        // ą
        {"CP773", "CP1257", 0xDC, 0xC0, 0x0104},        // Ą
        {"CP773", "CP1257", 0xFD, 0xFE, 0x017E},        // ž
        {"CP775", "CP1257", 0xD1, 0xE8, 0x010D},        // č
        {"CP775", "CP1257", 0xF7, 0x84, 0x201E},        // „
        {"CP1257", "CP773", 0xE0, 0xDD, 0x0105},        // ą
        {"ISO-8859-13", "CP775", 0xA5, 0xF7, 0x201E},   // „
        {"CP773", "CP775", 0xB0, 0xB0, 0x2591},         // ░ stays: not listed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.to + " " + std::to_string(c.from_byte));
        auto entries = make_code_page_table(c.from, c.to, Strictness::keep_missing);
        ASSERT_TRUE(entries);
        CodePageEntry e = entry_of(*entries, c.from_byte);
        EXPECT_EQ(e.to_byte, c.to_byte);
        EXPECT_FALSE(e.missing);
        // The 0xB0 row is unlisted and comes back with character 0, so the character is compared
        // for changed bytes only.
        if (c.from_byte != c.to_byte) {
            EXPECT_EQ(e.character, c.character);
        }
    }
}

TEST(CodePageTable, ListsOnlyBytesThatChangeOrLackACharacter)
{
    auto entries = make_code_page_table("CP437", "CP1257", Strictness::keep_missing);
    ASSERT_TRUE(entries);
    for (const CodePageEntry& e : *entries)
        EXPECT_TRUE(e.missing || e.from_byte != e.to_byte) << int(e.from_byte);
    // 'A' is the same byte in both code pages and so unlisted: the answer is entry_of's fallback.
    EXPECT_EQ(entry_of(*entries, 'A').to_byte, 'A');
    // ░ (U+2591) is not in CP1257: kept as it is, and said so.
    CodePageEntry shade = entry_of(*entries, 0xB0);
    EXPECT_TRUE(shade.missing);
    EXPECT_EQ(shade.to_byte, 0xB0);
    EXPECT_EQ(shade.character, 0x2591u);
}

TEST(CodePageTable, RefusesMissingCharactersWhenStrict)
{
    // One character without a place is enough to refuse, such as the ░ of the test above.
    EXPECT_FALSE(make_code_page_table("CP437", "CP1257", Strictness::refuse_missing));
    // Two names of one code page: nothing is missing, nothing changes.
    auto same = make_code_page_table("CP1257", "WINDOWS-1257", Strictness::refuse_missing);
    // An empty table is a success, unlike the nullopt of a refusal.
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
}

TEST(CodePageTable, RefusesMultiByteAndUnknownCodePages)
{
    // Multi-byte and unknown names stand on either side, since the two code pages are read
    // separately.
    for (auto [from, to] : {std::pair{"UTF-8", "CP1257"}, {"CP1257", "UTF-8"}, {"UTF-16", "CP773"},
                            {"CP773", "UCS-2"}, {"NO-SUCH-PAGE", "CP1257"}, {"CP773", "NO-SUCH-PAGE"}}) {
        SCOPED_TRACE(std::string(from) + " " + to);
        // Missing characters are allowed here, so they cannot be what causes the nullopt.
        EXPECT_FALSE(make_code_page_table(from, to, Strictness::keep_missing));
    }
}

TEST(CodePageTable, FormatsPairLinesWithCodePointAndCharacter)
{
    // Entries made by hand keep iconv out of this test; the second and third map a byte to itself
    // and are printed all the same.
    const std::vector<CodePageEntry> entries = {
        {0x85, 0xE0, 0x0105, false},
        {0x90, 0x90, 0x0080, true},   // a control character shows no glyph
        {0xB0, 0xB0, 0x2591, true},
    };
    EXPECT_BYTES("$85 $E0 U+0105 \xC4\x85, made by mkcod CP773 CP1257\r\n"
                 "$90 $90 U+0080, CP1257 has no such character: kept as it is\r\n"
                 "$B0 $B0 U+2591 \xE2\x96\x91, CP1257 has no such character: kept as it is\r\n",
                 format_code_page_table(entries, "CP773", "CP1257"));
    // Without a first entry there is no line to carry the command either.
    EXPECT_BYTES("", format_code_page_table({}, "CP1257", "WINDOWS-1257"));
}

TEST(CodePageTable, MadeTablesLoadBackEntryByEntry)
{
    auto entries = make_code_page_table("CP437", "CP1257", Strictness::keep_missing);
    ASSERT_TRUE(entries);
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), format_code_page_table(*entries, "CP437", "CP1257"));
    ASSERT_TRUE(load_code_table(dir.file("T.COD")));
    // All 256 bytes are compared, so those left out of the file must load as themselves.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(code_table()[static_cast<size_t>(b)], entry_of(*entries, static_cast<unsigned char>(b)).to_byte);
    }
}
