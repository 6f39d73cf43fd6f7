/*
 * Builds small tables and memo files in memory, writes them to a temporary folder, runs the memo
 * code on the real files and compares the result byte for byte. The expected bytes come from
 * changing just the text ranges in a copy of the input, so a stray write elsewhere fails the test
 * too. The recoding tests share a fixture that loads a code table first, because the recoding
 * works through that loaded table. The tests of names, field types and companions need no code
 * table. One test also compares with an outside reader and is skipped where that reader is
 * missing.
 */
#include "memo_file.h"

#include "code_table.h"
#include "recoder_files.h"
#include "table_layout.h"
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <optional>

namespace {

using dbf::MemoCheck;
using dbf::MemoLayout;

// The cast to char keeps the low 8 bits of each shifted value, lowest byte first: 65 gives 41 00
// 00 00 in hex.
std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// The shifts run 24, 16, 8, 0, so the highest byte comes first: 150 gives 00 00 00 96 in hex.
std::string be32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// A memo pointer of 10 ASCII digits, right-aligned; 0 gives blanks.
std::string pointer(std::uint64_t block)
{
    // The number must have at most ten digits, since the padding below is an unsigned 10 minus
    // their count. Block 12 gives eight blanks and "12".
    std::string digits = block ? std::to_string(block) : "";
    return std::string(10 - digits.size(), ' ') + digits;
}


// A memo file being built: its bytes, and where the text of each memo lies.
struct MemoBuilder {
    MemoLayout layout;
    std::size_t block_size;
    std::string bytes;

    // Writes the header that read_memo_geometry takes the block size from: bytes 20 and 21, low
    // byte first, for dBASE IV; bytes 6 and 7, high byte first, for FoxPro. dBASE III stores none,
    // as its blocks are fixed at 512 bytes.
    MemoBuilder(MemoLayout l, std::size_t size) : layout(l), block_size(size)
    {
        // The header's length sets the first memo's block number. With blocks of 64 bytes, dBASE
        // IV's header takes one block and memos start at block 1, while FoxPro's 512 bytes put the
        // first at block 512 / 64 = 8.
        bytes.assign(l == MemoLayout::dbase4 ? size : 512, '\0');
        if (l == MemoLayout::dbase4) {
            bytes[20] = static_cast<char>(size & 0xFF);
            bytes[21] = static_cast<char>(size >> 8);
        } else if (l == MemoLayout::foxpro) {
            bytes[6] = static_cast<char>(size >> 8);
            bytes[7] = static_cast<char>(size & 0xFF);
        }
    }

    // Appends a memo: returns its block; its text begins at text_at.
    std::uint32_t add(const std::string& text, std::uint32_t type = 1)
    {
        // This division is exact because the bytes end on a block boundary before each call; the
        // padding below restores that. A test that resizes the bytes itself must keep to a
        // multiple of the block size.
        const auto block = static_cast<std::uint32_t>(bytes.size() / block_size);
        // The length stored for dBASE IV counts the 8 header bytes, the one for FoxPro counts the
        // text alone. The type is written for FoxPro only. The dBASE IV mark is built with an
        // explicit length of 4 because its last byte is a NUL, which would otherwise end the
        // string early.
        if (layout == MemoLayout::dbase3)
            bytes += text + "\x1a\x1a";
        else if (layout == MemoLayout::dbase4)
            bytes += std::string("\xff\xff\x08\x00", 4) + le32(static_cast<std::uint32_t>(text.size() + 8)) + text;
        else
            bytes += be32(type) + be32(static_cast<std::uint32_t>(text.size())) + text;
        // Rounds up to whole blocks with zero bytes. A 100-byte FoxPro text with its 8-byte header
        // takes 108 bytes, so two blocks of 64.
        bytes.resize((bytes.size() + block_size - 1) / block_size * block_size, '\0');
        // The first four header bytes get the number of the block after the last memo. The
        // recoding takes nothing from them, but the comparisons show that they stay as they were.
        const std::string next = le32(static_cast<std::uint32_t>(bytes.size() / block_size));
        if (layout == MemoLayout::foxpro)
            bytes.replace(0, 4, be32(static_cast<std::uint32_t>(bytes.size() / block_size)));
        else
            bytes.replace(0, 4, next);
        return block;
    }

    // A dBASE III text starts right at its block; the other two layouts put 8 header bytes before
    // it.
    std::size_t text_at(std::uint32_t block) const
    {
        return block * block_size + (layout == MemoLayout::dbase3 ? 0 : 8);
    }
};

// Applies the same map as the INV.COD table of the fixture. Inverting a byte twice gives it back,
// so a memo recoded twice by mistake would look untouched and fail against this expectation.
std::string inverted(std::string s, std::size_t from, std::size_t length)
{
    for (std::size_t i = from; i < from + length; ++i)
        s[i] = static_cast<char>(255 - static_cast<unsigned char>(s[i]));
    return s;
}

// The default table maps b to 255 - b. No byte maps to itself, so a text byte that was missed and
// a foreign byte that was touched both show up in the comparison.
class MemoFileTest : public ::testing::Test {
protected:
    void SetUp() override { load_table("INV.COD", [](int b) { return 255 - b; }); }

    // Writes one line "byte mapped-byte" for each of the 256 values and loads the file. A test
    // that calls this itself relies on its table replacing the one from SetUp.
    template <typename Map>
    void load_table(const std::string& name, Map map)
    {
        std::string t;
        for (int b = 0; b < 256; ++b)
            t += std::to_string(b) + " " + std::to_string(map(b)) + "\r\n";
        write_file(dir.file(name), t);
        // A fatal assertion leaves only this helper, not the test that called it, so the test goes
        // on after a failed load.
        ASSERT_TRUE(load_code_table(dir.file(name)));
    }

    // Recodes the memos of `table` in `memo`: the memo file afterwards.
    std::string recode(const std::string& table, const std::string& memo, MemoLayout layout)
    {
        // The memo file's name says nothing about its layout here: recode_memos gets open files
        // and the layout as an argument and looks at no names.
        write_file(dir.file("T.DBF"), table);
        write_file(dir.file("T.MEM"), memo);
        int table_fd = open(dir.file("T.DBF").c_str(), O_RDONLY);
        int memo_fd = open(dir.file("T.MEM").c_str(), O_RDWR);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(dbf::recode_memos(table_fd, memo_fd, layout));
        close(table_fd);
        close(memo_fd);
        // The table is only a source of pointers and must come out unchanged.
        EXPECT_EQ(read_file(dir.file("T.DBF")), table);
        return read_file(dir.file("T.MEM"));
    }

    ScopedTempDir dir;
};

} // namespace

TEST_F(MemoFileTest, RecodesDbase3MemosToTheirEndMarkEachOnce)
{
    MemoBuilder memo(MemoLayout::dbase3, 512);
    const std::string shared = "\xd0\xbeodis Žalgiris";
    const std::uint32_t a = memo.add(shared);
    const std::uint32_t b = memo.add(std::string(700, '\xe0'));  // two blocks long
    const std::uint32_t free_block = memo.add("free \xe0");      // no record points here
    // The G field names this block without being a text field, so the block bounds the memo before
    // it but keeps its own bytes.
    const std::uint32_t binary = memo.add("\x01\x02\xff");
    const std::string table = make_table(0x83, {{'C', 3}, {'M', 10}, {'G', 10}},
        {" abc" + pointer(a) + pointer(binary),
         "*xyz" + pointer(a) + pointer(0),       // deleted, the same memo
         " def" + pointer(b) + pointer(binary),
         " ghi" + pointer(99) + pointer(0),      // past the end of the memo file
         " jkl" + std::string("  12x     ") + pointer(0)}); // not a number
    (void)free_block;
    // The memos lie at blocks 1, 2, 4 and 5, and the file has 6 blocks. Block 1 is named by two
    // records but holds one bit in the bitmap, so it is recoded once. Block 99 is outside the
    // range and is dropped, and "12x" counts as no pointer.
    std::string expected = inverted(memo.bytes, memo.text_at(a), shared.size());
    expected = inverted(expected, memo.text_at(b), 700);
    EXPECT_BYTES(expected, recode(table, memo.bytes, MemoLayout::dbase3));
}

TEST_F(MemoFileTest, RecodesDbase4MemosByTheirLength)
{
    MemoBuilder memo(MemoLayout::dbase4, 64);
    // The 0x1A inside the text must not end it: in this layout only the length counts. The text
    // also runs past its first 64-byte block, so the search for another memo's header at the next
    // boundary is exercised.
    const std::string text = "Ąžuolas \x1a\x1f and more text past one block of sixty-four bytes";
    const std::uint32_t a = memo.add(text);
    const std::uint32_t binary = memo.add("\x89PNG");
    const std::uint32_t bad_mark = memo.add("text");
    // Changes the third byte of the block's mark from 08 to 09. The block no longer begins like a
    // dBASE IV memo, so its text is left alone although a text field names it.
    memo.bytes[bad_mark * 64 + 2] = 0x09;
    const std::uint32_t too_long = memo.add("cut");
    // The length 65 less 8 header bytes claims 57 bytes of text, but the block is the last one and
    // has room for 64 - 8 = 56. Those 56 bytes, the zero padding after "cut" included, are what
    // the expectation inverts.
    memo.bytes.replace(too_long * 64 + 4, 4, le32(65));  // runs past the end: cut there
    const std::string table = make_table(0x8B, {{'M', 10}, {'B', 10}},
        {" " + pointer(a) + pointer(binary), " " + pointer(bad_mark) + pointer(0),
         " " + pointer(too_long) + pointer(0)});
    EXPECT_BYTES(inverted(inverted(memo.bytes, memo.text_at(a), text.size()), memo.text_at(too_long), 56),
                 recode(table, memo.bytes, MemoLayout::dbase4));
}

TEST_F(MemoFileTest, RecodesFoxProTextMemosOnly)
{
    for (unsigned char version : {std::uint8_t{0x30}, std::uint8_t{0xF5}}) {
        SCOPED_TRACE(version);
        // A memo field of 4 bytes holds a binary block number, one of 10 bytes holds digits. The
        // two versions send the same memos through both branches of memo_block.
        const bool binary_pointers = version == 0x30;
        MemoBuilder memo(MemoLayout::foxpro, 64);
        const std::string text = "Šiauliai \xe8\xe0";
        const std::uint32_t a = memo.add(text);
        // This block is named by a text field, but its type is 0, so the memo's own header decides
        // and the bytes stay. The object below has type 2 and is named by the G field.
        const std::uint32_t picture = memo.add("\xff\xd8 picture", 0);
        const std::uint32_t object = memo.add("object text", 2);
        const std::uint32_t b = memo.add(std::string(300, '\x9a'));
        auto ptr = [&](std::uint32_t block) { return binary_pointers ? le32(block) : pointer(block); };
        const int width = binary_pointers ? 4 : 10;
        // In Visual FoxPro B is a number, not a memo.
        const std::string table = make_table(version, {{'M', width}, {'M', width}, {'G', width}},
            {" " + ptr(a) + ptr(b) + ptr(object), "*" + ptr(picture) + ptr(a) + ptr(0),
             " " + ptr(0) + ptr(1) + ptr(0)}); // block 1 lies in the header
        // Just the two memos of type 1 change. The header fills blocks 0 to 7, so the pointer to
        // block 1 falls below the first memo block and is ignored.
        std::string expected = inverted(memo.bytes, memo.text_at(a), text.size());
        expected = inverted(expected, memo.text_at(b), 300);
        EXPECT_BYTES(expected, recode(table, memo.bytes, MemoLayout::foxpro));
    }
}

TEST_F(MemoFileTest, LeavesEverythingWithBlockSizeZeroOrNoRecords)
{
    MemoBuilder memo(MemoLayout::foxpro, 64);
    const std::uint32_t a = memo.add("text");
    std::string zero = memo.bytes;
    // The size 64 is stored as 00 40, so clearing the low byte makes it 0. No block can be located
    // then, and recode_memos succeeds without touching the file.
    zero[7] = 0;
    const std::string table = make_table(0xF5, {{'M', 10}}, {" " + pointer(a)});
    EXPECT_BYTES(zero, recode(table, zero, MemoLayout::foxpro));

    // With no records the function returns before it reads the memo file's header.
    std::string empty_table = make_table(0xF5, {{'M', 10}}, {});
    EXPECT_BYTES(memo.bytes, recode(empty_table, memo.bytes, MemoLayout::foxpro));
    // A memo file shorter than its header.
    EXPECT_BYTES(memo.bytes.substr(0, 5), recode(table, memo.bytes.substr(0, 5), MemoLayout::foxpro));
}

TEST_F(MemoFileTest, ReadsPointersOfRecordsUpToATableCutShort)
{
    MemoBuilder memo(MemoLayout::dbase3, 512);
    const std::uint32_t a = memo.add("first");
    const std::uint32_t b = memo.add("second");
    std::string table = make_table(0x83, {{'M', 10}}, {" " + pointer(a), " " + pointer(b)});
    table.resize(table.size() - 6);  // the second pointer cut off
    // The walk stops at the first record whose memo fields do not lie wholly inside the table. The
    // first record still counts, so its 5 bytes change and "second" stays, and the cut is no
    // error.
    EXPECT_BYTES(inverted(memo.bytes, memo.text_at(a), 5), recode(table, memo.bytes, MemoLayout::dbase3));
}

TEST_F(MemoFileTest, AMemoEndsWhereAnotherBegins)
{
    // Damaged or hostile files: a text that runs into the block of another
    // memo, named or not, is cut there; every memo is recoded once, and no
    // block header changes.
    struct Case {
        const char* what;
        MemoLayout layout;
        char inner; // the field that points to the inner memo: M, G (not text), or none
    } cases[] = {
        {"FoxPro, a length over a named memo", MemoLayout::foxpro, 'M'},
        {"FoxPro, a length over a general field's memo", MemoLayout::foxpro, 'G'},
        {"dBASE IV, a length over a named memo", MemoLayout::dbase4, 'M'},
        {"dBASE IV, a length over a free memo", MemoLayout::dbase4, 0},
        {"dBASE III without end marks", MemoLayout::dbase3, 'M'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t block_size = c.layout == MemoLayout::dbase3 ? 512 : 64;
        MemoBuilder memo(c.layout, block_size);
        // The 100 bytes take one block of 512, or with their 8-byte header two blocks of 64. The
        // inner memo therefore begins 512 or 128 bytes after this one.
        const std::uint32_t a = memo.add(std::string(100, 'a'));
        const std::uint32_t b = memo.add("inner");
        std::string expected;
        if (c.layout == MemoLayout::dbase3) {
            // Blanks replace the end marks of both memos, so nothing but the next named block or
            // the end of the file can stop a text.
            memo.bytes[memo.text_at(a) + 100] = memo.bytes[memo.text_at(a) + 101] = ' ';
            memo.bytes[memo.text_at(b) + 5] = memo.bytes[memo.text_at(b) + 6] = ' ';
            // Each text runs to the next named block, the last to the end.
            expected = inverted(memo.bytes, memo.text_at(a), memo.bytes.size() - memo.text_at(a));
        } else {
            // Both values put the claimed end 158 bytes after the start of the block: 8 + 150 for
            // FoxPro, and 158 with the header counted for dBASE IV. The inner memo begins at 128,
            // so the text is cut to 120 bytes, 100 letters and 20 of padding.
            memo.bytes.replace(a * block_size + 4, 4, c.layout == MemoLayout::foxpro ? be32(150) : le32(158));
            expected = inverted(memo.bytes, memo.text_at(a), b * block_size - memo.text_at(a));
            // The inner text changes only when a text field names it. Named by G, or by nothing,
            // it still stops the outer memo but keeps its bytes.
            if (c.inner == 'M')
                expected = inverted(expected, memo.text_at(b), 5);
        }
        // The record names the inner, later block first. The memos must still be recoded in file
        // order with the right bounds, which the bitmap gives whatever the order of the pointers.
        const std::string table = make_table(c.layout == MemoLayout::foxpro ? 0xF5 : 0x8B,
                                             {{c.inner ? c.inner : 'M', 10}, {'M', 10}},
                                             {" " + pointer(c.inner ? b : 0) + pointer(a)});
        EXPECT_BYTES(expected, recode(table, memo.bytes, c.layout));
    }
}

TEST_F(MemoFileTest, TellsAMemoFileWhoseBlocksCannotBeFound)
{
    // Both header-based layouts are unreadable when the size is 0, and FoxPro also when the file
    // ends before byte 8, where the size is stored. dBASE III needs no header, so even an empty
    // file passes.
    struct Case { MemoLayout layout; std::string header; MemoCheck check; } cases[] = {
        {MemoLayout::dbase4, MemoBuilder(MemoLayout::dbase4, 512).bytes, MemoCheck::readable},
        {MemoLayout::dbase4, std::string(512, '\0'), MemoCheck::unreadable}, // block size 0
        {MemoLayout::foxpro, std::string(512, '\0'), MemoCheck::unreadable},
        {MemoLayout::foxpro, MemoBuilder(MemoLayout::foxpro, 64).bytes.substr(0, 5), MemoCheck::unreadable},
        {MemoLayout::dbase3, "", MemoCheck::readable}, // its blocks are always 512 bytes
    };
    for (const Case& c : cases) {
        write_file(dir.file("T.MEM"), c.header);
        const int fd = open(dir.file("T.MEM").c_str(), O_RDONLY);
        EXPECT_EQ(dbf::check_memo_file(fd, c.layout), c.check) << static_cast<int>(c.layout) << " " << c.header.size();
        close(fd);
    }
}

TEST_F(MemoFileTest, MemosAcrossAndLargerThanTheTransferBlock)
{
    for (MemoLayout layout : {MemoLayout::dbase3, MemoLayout::foxpro}) {
        SCOPED_TRACE(static_cast<int>(layout));
        MemoBuilder memo(layout, 512);
        std::vector<std::uint32_t> blocks;
        std::vector<std::size_t> sizes;
        // Memos of all sizes up to 2.5 MiB, so that some end and some begin
        // in each transfer block.
        for (std::size_t size = 1; memo.bytes.size() < (std::size_t{7} << 20); size = size * 3 + 7) {
            // The loop's size grows about threefold (1, 10, 37, 118 and so on) and the remainder
            // keeps the text below 2.5 MiB: 7174450 becomes 1931570.
            sizes.push_back(size % (std::size_t{5} << 19));
            // The filler must not be 0x1A, which would end a dBASE III text at its first byte.
            blocks.push_back(memo.add(std::string(sizes.back(), '\xc1')));
        }
        std::vector<std::string> records;
        for (std::uint32_t block : blocks)
            records.push_back(" " + pointer(block));
        std::string expected = memo.bytes;
        for (std::size_t i = 0; i < blocks.size(); ++i)
            expected = inverted(expected, memo.text_at(blocks[i]), sizes[i]);
        // The same dBASE table serves both layouts, since its ten-digit pointers are read without
        // regard to the memo file's layout.
        EXPECT_BYTES(expected, recode(make_table(0x83, {{'M', 10}}, records), memo.bytes, layout));
    }
}

TEST_F(MemoFileTest, WritesOnlyWhatChanges)
{
    // Letters above 127 change, the rest stays: a memo of plain ASCII and
    // the free space between are not written, so a hole stays a hole.
    load_table("HIGH.COD", [](int b) { return b < 128 ? b : 383 - b; });
    // The ASCII memo takes block 8, and the 8 MiB of zeros added after it are a multiple of 64, so
    // the next memo still starts on a block boundary.
    MemoBuilder memo(MemoLayout::foxpro, 64);
    const std::uint32_t ascii = memo.add("plain text");
    memo.bytes.resize(memo.bytes.size() + (std::size_t{8} << 20), '\0');
    const std::uint32_t high = memo.add("\xe0\xe1 end");
    const std::string table = make_table(0xF5, {{'M', 10}}, {" " + pointer(ascii), " " + pointer(high)});

    write_file(dir.file("T.DBF"), table);
    // Taken after the last memo was added, so the header bytes are final. The first 1024 bytes
    // hold the header and the ASCII memo.
    write_file(dir.file("T.FPT"), memo.bytes.substr(0, 1024));
    {
        // Opened without truncation, to keep the part just written. Writing at the far offset
        // leaves the gap unallocated on file systems that support holes, and it reads back as
        // zeros.
        int fd = open(dir.file("T.FPT").c_str(), O_WRONLY);
        const std::string tail = memo.bytes.substr(high * 64);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(high * 64)), static_cast<ssize_t>(tail.size()));
        close(fd);
    }
    struct stat before, after;
    ASSERT_EQ(stat(dir.file("T.FPT").c_str(), &before), 0);
    int table_fd = open(dir.file("T.DBF").c_str(), O_RDONLY);
    int memo_fd = open(dir.file("T.FPT").c_str(), O_RDWR);
    EXPECT_TRUE(dbf::recode_memos(table_fd, memo_fd, MemoLayout::foxpro));
    close(table_fd);
    close(memo_fd);
    ASSERT_EQ(stat(dir.file("T.FPT").c_str(), &after), 0);
    // Had the gap been written, even with the same zeros, the file would take more disk blocks
    // than before.
    EXPECT_EQ(before.st_blocks, after.st_blocks);
    std::string expected = memo.bytes;
    // The map 383 - b swaps the upper half of the byte range within itself: 0xE0 is 224 and
    // becomes 159.
    expected[memo.text_at(high)] = static_cast<char>(383 - 0xe0);
    expected[memo.text_at(high) + 1] = static_cast<char>(383 - 0xe1);
    EXPECT_BYTES(expected, read_file(dir.file("T.FPT")));
}

TEST(MemoFile, KnowsWhichTablesHaveMemoFields)
{
    // The type letter alone does not decide: B is a memo field for version 0x8B but not for 0x30,
    // W for 0x32 but not for 0x83, and a small m does not count.
    struct Case { unsigned char version; char type; bool memo; } cases[] = {
        {0x83, 'M', true}, {0x03, 'G', true}, {0x8B, 'P', true}, {0x8B, 'B', true},
        {0x30, 'B', false}, {0x30, 'M', true}, {0x31, 'G', true}, {0x03, 'C', false},
        {0xF5, 'm', false}, {0xF5, 'N', false}, {0x32, 'W', true}, {0x83, 'W', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.version));
        const std::string t = make_table(c.version, {{'C', 5}, {c.type, 10}}, {});
        EXPECT_EQ(dbf::read_table_layout(reinterpret_cast<const unsigned char*>(t.data()), t.size()).has_memo_fields(),
                  c.memo);
    }
    // A table of one byte has a version but no field descriptors, and must be read as having no
    // memo fields.
    EXPECT_FALSE(dbf::read_table_layout(reinterpret_cast<const unsigned char*>("\x83"), 1).has_memo_fields());
}

TEST(MemoFile, FindsTheMemoFileByTheTablesNameAndLetterCase)
{
    using Outcome = dbf::MemoSearch::Outcome;
    // Several cases put names side by side that differ only in letter case, so the temporary
    // folder must be on a file system that tells them apart.
    struct Case {
        std::vector<const char*> files; // the folder; the table is the first
        unsigned char version;
        Outcome outcome;
        std::vector<const char*> names;
        MemoLayout layout = MemoLayout::dbase3;
    } cases[] = {
        {{"T.DBF", "T.DBT", "t.dbt"}, 0x83, Outcome::found, {"T.DBT"}},
        {{"t.dbf", "T.DBT", "t.dbt"}, 0x8B, Outcome::found, {"t.dbt"}, MemoLayout::dbase4},
        {{"x.dbf", "X.DBT"}, 0x83, Outcome::found, {"X.DBT"}},            // the only candidate
        {{"a.dbf", "A.DBT", "A.DBF"}, 0x83, Outcome::none, {}},           // A.DBF's own
        {{"t.w57", "T.DBT", "T.DBF"}, 0x83, Outcome::none, {}},
        {{"m.Dbf", "M.DBT", "m.dbt"}, 0x83, Outcome::ambiguous, {"M.DBT", "m.dbt"}},
        {{"a.dbf", "A.FPT"}, 0xF5, Outcome::found, {"A.FPT"}, MemoLayout::foxpro},
        {{"a.dbf", "a.dbt"}, 0x30, Outcome::none, {}},                    // FoxPro: its own kind only
        {{"B.DBF", "b.Fpt"}, 0x83, Outcome::found, {"b.Fpt"}, MemoLayout::foxpro}, // no .DBT: the .FPT
        {{"s.2019.dbf", "s.2019.dbt", "s.2020.dbt"}, 0x03, Outcome::found, {"s.2019.dbt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files[0] + std::string(" ") + c.files[1]);
        // Each case gets a fresh folder, as files left from another would become candidates or
        // claim the memo file. Empty files are enough, because the search goes by names and file
        // type.
        ScopedTempDir dir;
        for (const char* f : c.files)
            write_file(dir.file(f), "");
        const dbf::MemoSearch memo = dbf::find_memo_file(dir.file(c.files[0]), c.version);
        EXPECT_EQ(memo.outcome, c.outcome);
        std::vector<std::string> names;
        for (const char* n : c.names)
            names.push_back(dir.file(n));
        // Names are compared in order, so the ambiguous case also fixes the order in which the
        // candidates are listed.
        EXPECT_EQ(memo.names, names);
        if (c.outcome == Outcome::found) {
            EXPECT_EQ(dbf::memo_layout(memo.names[0], c.version), c.layout);
        }
    }
}

TEST(MemoFile, NamesTheMemoOutputAfterTheOutput)
{
    // Each letter takes the case of the letter at the same place in the output's extension, so Dbf
    // turns FPT into Fpt. Places without a letter follow the extension's last letter: D alone
    // gives FPT. With no letter there, the file's own name decides, and folder names such as sub.d
    // have no say.
    struct Case { const char* output; const char* memo; const char* expected; } cases[] = {
        {"out/KLIENTAI.DBF", "src/klientai.dbt", "out/KLIENTAI.DBT"},
        {"out/klientai.dbf", "KLIENTAI.DBT", "out/klientai.dbt"},
        {"out/Klientai.Dbf", "K.FPT", "out/Klientai.Fpt"},
        {"sub.d/copy.bak", "X.DBT", "sub.d/copy.dbt"},
        {"sub.d/copy", "X.DBT", "sub.d/copy.dbt"},
        {"sub.d/COPY", "x.dbt", "sub.d/COPY.DBT"},
        {"sub.d/copy.", "X.DBT", "sub.d/copy.dbt"},
        {"s.2019.DBF", "s.2019.dbt", "s.2019.DBT"},
        {"x.1", "X.FPT", "x.fpt"},
        {"X.1", "x.fpt", "X.FPT"},
        {"X.D", "x.fpt", "X.FPT"},
        {"x.d", "X.FPT", "x.fpt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(dbf::memo_output_name(c.output, c.memo), c.expected);
    }
}

namespace {

// The memo texts that python3-dbfread reads from the table at `path`, one
// line per record; nullopt when the reader is not installed.
std::optional<std::string> independent_memo_texts(const std::string& path)
{
    RunSpec spec;
    spec.program = "/usr/bin/python3";
    spec.args = {source_path("tests/support/memo_texts.py"), path};
    // Checked before the run, so a machine without the interpreter leads to a skip and not to a
    // failure.
    if (access(spec.program.c_str(), X_OK) != 0)
        return std::nullopt;
    RunResult run = run_program(spec);
    // The script's exit status 77 is taken as "reader not available"; another nonzero status is
    // reported as a failure with its error output.
    if (run.status == 77)
        return std::nullopt;
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The texts with the code table applied to every hex byte.
std::string recoded_texts(const std::string& texts)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size();) {
        // Two adjacent hex digits are one byte; other characters, a lone hex digit too, are copied
        // as they are. The script's output must therefore have no such pair outside the memo
        // bytes.
        if (std::isxdigit(static_cast<unsigned char>(texts[i])) && i + 1 < texts.size()
            && std::isxdigit(static_cast<unsigned char>(texts[i + 1]))) {
            const auto b = static_cast<unsigned char>(std::stoi(texts.substr(i, 2), nullptr, 16));
            char hex[3];
            // Two digits and the closing NUL fill the buffer exactly. The digits are small
            // letters, so the comparison needs the script to print them so. With the inverting
            // table, "e0" becomes "1f".
            std::snprintf(hex, sizeof hex, "%02x", code_table()[b]);
            out += hex;
            i += 2;
        } else {
            out += texts[i++];
        }
    }
    return out;
}

} // namespace

TEST_F(MemoFileTest, AnIndependentReaderReadsTheCodeTableApplied)
{
    struct Case { std::string name, memo_name, table, memo; MemoLayout layout; };
    std::vector<Case> cases = {
        {"lo_testDB.dbf", "lo_testDB.dbt", read_file(source_path("tests/fixtures/realdata/lo_testDB.dbf")),
         read_file(source_path("tests/fixtures/realdata/lo_testDB.dbt")), MemoLayout::dbase3},
        {"dbfread_memotest.dbf", "dbfread_memotest.FPT",
         read_file(source_path("tests/fixtures/realdata/dbfread_memotest.dbf")),
         read_file(source_path("tests/fixtures/realdata/dbfread_memotest.FPT")), MemoLayout::foxpro},
    };
    for (MemoLayout layout : {MemoLayout::dbase3, MemoLayout::dbase4, MemoLayout::foxpro}) {
        MemoBuilder memo(layout, 512);
        // The 609 bytes run past one block of 512. The built texts hold no 0xE5, which the
        // inverting table would turn into 0x1A, a new end mark that cuts the text short for a
        // reader of dBASE III memos.
        const std::uint32_t a = memo.add("\xd0\xe0 \x9a\xe8 \xc1\xc8\xd5" + std::string(600, '\xfe'));
        const std::uint32_t b = memo.add("Vilnius \xe0\xe8\xe6");
        const std::uint32_t free_block = memo.add("\xf0\xf1");
        (void)free_block;
        const unsigned char version = layout == MemoLayout::dbase3 ? 0x83 : layout == MemoLayout::dbase4 ? 0x8B : 0xF5;
        const std::string ext = layout == MemoLayout::foxpro ? ".FPT" : ".DBT";
        // The reader is given only the table's path, so the memo file has to lie beside it under
        // the same base name. The records share memos between fields and rows, which must not lead
        // to a second recoding.
        cases.push_back({"GEN" + std::to_string(static_cast<int>(layout)) + ".DBF",
                         "GEN" + std::to_string(static_cast<int>(layout)) + ext,
                         make_table(version, {{'C', 4}, {'M', 10}, {'M', 10}},
                                    {" \xc1\xc2\xc3\xc4" + pointer(a) + pointer(b), "*abcd" + pointer(b) + pointer(0),
                                     " abcd" + pointer(a) + pointer(a)}),
                         memo.bytes, layout});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every byte changes; for dBASE IV only those above 127, since the
        // reader takes the 8 bytes after each memo with it.
        if (c.layout == MemoLayout::dbase4)
            load_table("HIGH.COD", [](int b) { return b < 128 ? b : 383 - b; });
        else
            load_table("INV.COD", [](int b) { return 255 - b; });
        write_file(dir.file(c.name), c.table);
        write_file(dir.file(c.memo_name), c.memo);
        // Read before the recoding, which changes the memo file in place.
        std::optional<std::string> before = independent_memo_texts(dir.file(c.name));
        // The skip ends the whole test at the first case, not just that case.
        if (!before)
            GTEST_SKIP() << "python3-dbfread is not installed";
        int table_fd = open(dir.file(c.name).c_str(), O_RDONLY);
        int memo_fd = open(dir.file(c.memo_name).c_str(), O_RDWR);
        EXPECT_TRUE(dbf::recode_memos(table_fd, memo_fd, c.layout));
        close(table_fd);
        close(memo_fd);
        // If the reader gives no result this time, the empty string stands in and the comparison
        // fails unless the expected text is empty too.
        EXPECT_EQ(independent_memo_texts(dir.file(c.name)).value_or(""), recoded_texts(*before));
    }
}

TEST(MemoFile, TheMemoFileGoesWithATableThatHasMemoFields)
{
    ScopedTempDir dir;
    write_file(dir.file("m.dbf"), make_table(0x83, {{'C', 3}, {'M', 10}}, {}));
    write_file(dir.file("M.DBT"), std::string(512, '\0'));
    // This table has a memo file of the right name beside it, but no memo field, so the file must
    // not be taken along.
    write_file(dir.file("c.dbf"), make_table(0x83, {{'C', 3}}, {}));
    write_file(dir.file("c.dbt"), std::string(512, '\0'));
    // Version 0x30 is a FoxPro table, for which only a .FPT is looked for.
    write_file(dir.file("n.dbf"), make_table(0x30, {{'M', 4}}, {}));
    write_file(dir.file("d.dbf"), make_table(0x83, {{'M', 10}}, {}));
    // The folder has exactly the name that the memo file would have. It must lead to a refusal
    // with its message, not pass as a missing memo file.
    ASSERT_EQ(mkdir(dir.file("d.dbt").c_str(), 0755), 0);
    auto names = [](const Companions& c) { return c.names; };
    EXPECT_EQ(names(dbf::find_memo_companions(dir.file("m.dbf"))), std::vector<std::string>{dir.file("M.DBT")});
    EXPECT_TRUE(names(dbf::find_memo_companions(dir.file("c.dbf"))).empty());  // no memo field
    EXPECT_TRUE(names(dbf::find_memo_companions(dir.file("n.dbf"))).empty());  // its memo file is missing
    // No table of this name exists: opening it fails, and the answer is empty without a refusal.
    EXPECT_TRUE(names(dbf::find_memo_companions(dir.file("x.dbf"))).empty());
    const Companions folder = dbf::find_memo_companions(dir.file("d.dbf"));
    EXPECT_TRUE(folder.names.empty());
    EXPECT_EQ(folder.refusal, "Klaida - memo failas " + dir.file("d.dbt") + " nera paprastas failas");
    // The .FPT extension decides first, in either letter case and whatever the version. Otherwise
    // bit 3 of the version does: it is set in 0x8B and 0x8C and clear in 0x83.
    EXPECT_EQ(dbf::memo_layout("a.fpt", 0x8B), MemoLayout::foxpro);
    EXPECT_EQ(dbf::memo_layout("a.dbt", 0x8B), MemoLayout::dbase4);
    EXPECT_EQ(dbf::memo_layout("a.dbt", 0x8C), MemoLayout::dbase4);
    EXPECT_EQ(dbf::memo_layout("a.DBT", 0x83), MemoLayout::dbase3);
}
