/*
 * Checks the tables made between two code pages through iconv, from the pairing of bytes to the
 * text the recoders load. Several tests make a table and look bytes up with a helper that fills in
 * those the table leaves out, so changed and unchanged bytes are checked alike. One formats
 * entries built by hand, and the last writes a made table to a temporary file and loads it back.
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
    CodePageEntry unlisted;
    unlisted.from_byte = byte;
    unlisted.to_byte = byte;
    return unlisted;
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
        auto entries = make_code_page_table(c.from, c.to, Fallback::lossless);
        ASSERT_TRUE(entries);
        CodePageEntry e = entry_of(*entries, c.from_byte);
        EXPECT_EQ(e.to_byte, c.to_byte);
        EXPECT_EQ(e.pairing, Pairing::same_character);
        // A byte that keeps its place with its character has no entry, so there is no character to
        // compare: for $B0 from CP773 to CP775 entry_of returns an empty one.
        if (c.from_byte != c.to_byte) {
            EXPECT_EQ(e.character, c.character);
        }
    }
}

TEST(CodePageTable, PutsMissingCharactersOnBytesTheOtherCodePageDoesNotUse)
{
    auto entries = make_code_page_table("CP773", "CP1257", Fallback::lossless);
    ASSERT_TRUE(entries);
    // A same-character pair is listed only when the byte changes, so $41, 'A' on both sides, has
    // no entry.
    for (const CodePageEntry& e : *entries)
        EXPECT_TRUE(e.pairing != Pairing::same_character || e.from_byte != e.to_byte) << int(e.from_byte);
    EXPECT_EQ(entry_of(*entries, 'A').to_byte, 'A');
    // ░ (U+2591), the first character of CP773 that CP1257 lacks, is put at
    // $80, the first byte of CP1257 whose character (€) CP773 lacks; ▒ at
    // $81, which CP1257 leaves undefined.
    CodePageEntry shade = entry_of(*entries, 0xB0);
    EXPECT_EQ(shade.pairing, Pairing::unused_byte);
    EXPECT_EQ(shade.to_byte, 0x80);
    EXPECT_EQ(shade.character, 0x2591u);
    EXPECT_EQ(shade.to_character, 0x20ACu);
    CodePageEntry medium = entry_of(*entries, 0xB1);
    EXPECT_EQ(medium.to_byte, 0x81);
    EXPECT_FALSE(medium.to_character);
}

TEST(CodePageTable, LosslessTablesArePermutationsAndUndoEachOther)
{
    for (auto [a, b] : {std::pair{"CP773", "CP1257"}, {"CP437", "ISO-8859-13"}, {"CP1257", "CP850"}}) {
        SCOPED_TRACE(std::string(a) + " " + b);
        auto there = make_code_page_table(a, b, Fallback::lossless);
        auto back = make_code_page_table(b, a, Fallback::lossless);
        ASSERT_TRUE(there && back);
        std::vector<bool> hit(256, false);
        for (int byte = 0; byte < 256; ++byte) {
            const auto to = entry_of(*there, static_cast<unsigned char>(byte)).to_byte;
            // 256 bytes with 256 different results leave none out, so finding no repeat is enough
            // to prove a permutation.
            EXPECT_FALSE(hit[to]) << byte;
            hit[to] = true;
            // The bytes left over on each side are paired in ascending order in both directions,
            // so the first of one meets the first of the other: $B0 goes to $80 from CP773 to
            // CP1257, and $80 goes back to $B0.
            EXPECT_EQ(entry_of(*back, to).to_byte, byte);
        }
    }
}

TEST(CodePageTable, TransliteratesWhenAsked)
{
    auto entries = make_code_page_table("CP1257", "CP773", Fallback::transliterate);
    ASSERT_TRUE(entries);
    // … (U+2026) becomes three full stops in iconv; the table keeps one.
    CodePageEntry ellipsis = entry_of(*entries, 0x85);
    EXPECT_EQ(ellipsis.pairing, Pairing::transliterated);
    EXPECT_EQ(ellipsis.to_byte, '.');
    EXPECT_EQ(ellipsis.transliteration, "...");
    // The count covers the whole table, listed or not: the full stop keeps its own byte $2E, so
    // together with $85 at least two bytes become $2E.
    EXPECT_GT(ellipsis.sharing, 1);
    EXPECT_EQ(entry_of(*entries, 0xE0).to_byte, 0xDD);  // ą as ever
}

TEST(CodePageTable, RefusesMissingCharactersWhenStrict)
{
    EXPECT_FALSE(make_code_page_table("CP437", "CP1257", Fallback::refuse));
    // Two names of one code page: nothing is missing, nothing changes.
    auto same = make_code_page_table("CP1257", "WINDOWS-1257", Fallback::refuse);
    // An empty table is a success, unlike nullopt. Bytes that CP1257 leaves undefined are not
    // refused: the same ones are left over on both sides, so in ascending order each meets itself
    // and goes unlisted.
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
}

TEST(CodePageTable, RefusesMultiByteAndUnknownCodePages)
{
    // Both names go through the same reading step. An empty name or one with a slash is refused
    // before iconv is opened; the others fail because iconv does not know them or because a lone
    // byte does not decode to one character.
    for (auto [from, to] : {std::pair{"UTF-8", "CP1257"}, {"CP1257", "UTF-8"}, {"UTF-16", "CP773"},
                            {"CP773", "UCS-2"}, {"NO-SUCH-PAGE", "CP1257"}, {"CP773", "NO-SUCH-PAGE"},
                            {"", "CP1257"}, {"CP1257", ""}, {"CP1257", "CP773//TRANSLIT"},
                            {"CP773//IGNORE", "CP1257"}}) {
        SCOPED_TRACE(std::string(from) + " " + to);
        EXPECT_FALSE(make_code_page_table(from, to, Fallback::lossless));
    }
}

TEST(CodePageTable, FormatsPairLinesWithCodePointAndCharacter)
{
    auto entry = [](unsigned char from, unsigned char to, std::optional<char32_t> c, Pairing pairing = Pairing::same_character) {
        CodePageEntry e;
        e.from_byte = from;
        e.to_byte = to;
        e.character = c;
        e.pairing = pairing;
        return e;
    };
    std::vector<CodePageEntry> entries = {
        entry(0x85, 0xE0, 0x0105),
        entry(0x90, 0x90, 0x0080, Pairing::unused_byte),  // a control character shows no glyph
        entry(0xB0, 0x80, 0x2591, Pairing::unused_byte),
        entry(0xB1, 0x2B, 0x2554, Pairing::transliterated),
        entry(0xB2, 0x2E, 0x2026, Pairing::transliterated),
        entry(0xB3, 0xA2, std::nullopt, Pairing::unused_byte),
    };
    // This field decides the wording for an unused byte: $90 has none, so its line says CP1257
    // leaves the byte undefined, while $B0 and $B3 name the character held there.
    entries[2].to_character = 0x20AC;
    entries[3].transliteration = "+";
    entries[3].transliteration_bytes = 1;
    entries[4].transliteration = "...";
    entries[4].transliteration_bytes = 3;
    entries[4].sharing = 2;
    entries[5].to_character = 0x00A2;
    EXPECT_BYTES("$85 $E0 U+0105 \xC4\x85, made by mkcod CP773 CP1257\r\n"
                 "$90 $90 U+0080, CP1257 has no U+0080: put at $90, which CP1257 leaves undefined\r\n"
                 "$B0 $80 U+2591 \xE2\x96\x91, CP1257 has no \xE2\x96\x91: put at $80, where CP1257 holds "
                 "\xE2\x82\xAC, which CP773 lacks\r\n"
                 "$B1 $2B U+2554 \xE2\x95\x94, CP1257 has no \xE2\x95\x94: transliterated as +\r\n"
                 "$B2 $2E U+2026 \xE2\x80\xA6, CP1257 has no \xE2\x80\xA6: transliterated as ..., cut to its "
                 "first byte (one of 2 bytes that become $2E: not reversible)\r\n"
                 "$B3 $A2 undefined in CP773: put at $A2, where CP1257 holds \xC2\xA2, which CP773 lacks\r\n",
                 format_code_page_table(entries, "CP773", "CP1257", "mkcod CP773 CP1257"));
    // The command is named on the first pair line, so a table without entries gives no text at
    // all.
    EXPECT_BYTES("", format_code_page_table({}, "CP1257", "WINDOWS-1257", "mkcod CP1257 WINDOWS-1257"));
}

TEST(CodePageTable, MadeTablesLoadBackEntryByEntry)
{
    auto entries = make_code_page_table("CP437", "CP1257", Fallback::lossless);
    ASSERT_TRUE(entries);
    ScopedTempDir dir;
    write_file(dir.file("T.COD"), format_code_page_table(*entries, "CP437", "CP1257", "mkcod CP437 CP1257"));
    ASSERT_TRUE(load_code_table(dir.file("T.COD")));
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // Bytes without a pair line must load as themselves, which is what entry_of gives for
        // them; the loader must also pass over the UTF-8 comments.
        EXPECT_EQ(code_table()[static_cast<size_t>(b)], entry_of(*entries, static_cast<unsigned char>(b)).to_byte);
    }
}
