#include "code_table.h"

#include "test_support.h"

TEST(CodeTable, NamesGetTheDefaultExtensionWithoutAPointInTheLastComponent)
{
    EXPECT_EQ(code_table_name("LT"), "LT.COD");
    EXPECT_EQ(code_table_name("LT.TXT"), "LT.TXT");
    EXPECT_EQ(code_table_name("../LT"), "../LT.COD");
    EXPECT_EQ(code_table_name("kod.dir/LT"), "kod.dir/LT.COD");
}

namespace {

// Loads `text` as a code table; the entries that differ from the identity,
// as "from=to" pairs, or "error" when the file is refused.
std::string load(const std::string& text)
{
    ScopedTempDir dir;
    write_file(dir.file("t.cod"), text);
    if (!load_code_table(dir.file("t.cod")))
        return "error";
    std::string changed;
    for (int i = 0; i < 256; ++i)
        if (code_table()[static_cast<size_t>(i)] != i) {
            if (!changed.empty())
                changed += ' ';
            changed += std::to_string(i);
            changed += '=';
            changed += std::to_string(code_table()[static_cast<size_t>(i)]);
        }
    return changed;
}

} // namespace

TEST(CodeTable, LoadsEntriesByTheFileRules)
{
    struct Case { std::string text; std::string entries; } cases[] = {
        {"", ""},
        {"\x1A", ""},
        {"128 65\r\n", "128=65"},
        {"+128 $41\r\n", "128=65"},
        {"$80 65 a few words\r\n", "128=65"},
        {"128 65\r\n\r\n\r\n129 66\r\n", "128=65 129=66"},      // blank lines are skipped
        {"128\r\n129 66 rest\r\n", "128=129"},                  // the second number from the next line
        // A replacement missing at the end (a table cut short) is invalid,
        // not 0: it would put NUL into every text.
        {"130", "error"},
        {"130\x1A", "error"},
        {"130\r\n  \r\n", "error"},
        // Blanks and empty lines after the last entry form no entry.
        {"0 7\r\n\r\n", "0=7"},
        {"0 7\r\n \t\r\n\r\n\x1A", "0=7"},
        {"0 7\r\n", "0=7"},
        // A UTF-8 byte order mark at the very start is skipped; elsewhere it
        // is an invalid number.
        {"\xEF\xBB\xBF" "1 2\r\n", "1=2"},
        {"1 2\r\n\xEF\xBB\xBF" "3 4\r\n", "error"},
        {"\xEF\xBB" "1 2\r\n", "error"},
        {"1 256\r\n2 -1\r\n3 321\r\n", "1=0 2=255 3=65"},
        {"5 1\r\n5 2\r\n", "5=2"},                              // the later entry wins
        {"1 2\n3 4\n", "1=2 3=4"},                              // a lone LF ends a line here
        {"1 2\r3 4\r", "1=2 3=4"},
        {"1 2\r\n\x1A" "3 4\r\n", "1=2"},                       // nothing after a Ctrl-Z is read
        {"1\t2\v\f3 4\r\n", "1=2"},
        {std::string(32, '0') + "1 2\r\n", "error"},             // more than 32 characters: invalid,
        {std::string(31, '0') + "1 2\r\n", "1=2"},               // not split in two
        {"65;x 1\r\n", "error"},
        {"0x41 1\r\n", "error"},
        {"Comment line\r\n1 2\r\n", "error"},
        {"12.5 1\r\n", "error"},
        {"1 2147483648\r\n", "error"},
        {"256 1\r\n", "error"},                                 // no entry 256
        {"-1 1\r\n", "error"},
        // A NUL byte is no separator and no text: wherever it stands before
        // the end, the table is refused.
        {std::string(1, '\0'), "error"},
        {std::string(4096, '\0'), "error"},
        {std::string("1\0 2\r\n", 7), "error"},
        {std::string("1 2\0\r\n", 6), "error"},
        {std::string("1 2 a comment\0\r\n", 16), "error"},
        {std::string("1 2\r\n\0", 6), "error"},
        {std::string("1 2\r\n\x1A\0", 7), "1=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_bytes(c.text));
        EXPECT_EQ(load(c.text), c.entries);
    }
}

TEST(CodeTable, RefusesATableLargerThanAnyRealOne)
{
    // One mebibyte of entries and blank lines loads; a byte more is refused
    // by the file's size, even where a Ctrl-Z ends the text early.
    const std::string entry = "1 2\r\n";
    const std::size_t mib = std::size_t{1} << 20;
    const std::string full = entry + std::string(mib - entry.size(), ' ');
    EXPECT_EQ(load(full), "1=2");
    EXPECT_EQ(load(full + " "), "error");
    EXPECT_EQ(load(entry + "\x1A" + std::string(mib, ' ')), "error");

    // A device that never ends is refused too: it gives NUL bytes here.
    EXPECT_FALSE(load_code_table("/dev/zero"));
}

TEST(CodeTable, TranslatesThroughTheLoadedTable)
{
    ASSERT_EQ(load("$41 $61\r\n$FF 0\r\n"), "65=97 255=0");
    unsigned char data[] = {0x41, 0x42, 0xFF, 0x41};
    translate_bytes(data, sizeof data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), sizeof data), std::string("aB\0a", 4));
}
