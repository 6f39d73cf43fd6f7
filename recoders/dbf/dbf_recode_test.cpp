#include "dbf_recode.h"

#include "test_support.h"

#include <cstring>

namespace {

struct Field {
    char type;
    int length;
    int high = 0;        // descriptor byte 17
    int displacement = 0; // descriptor bytes 12-13, as some writers leave them
    int flags = 0;        // descriptor byte 18 (Visual FoxPro's field flags)
};

// The header area of a table with these fields and terminator.
std::string table_head(const std::vector<Field>& fields, char terminator = '\r')
{
    std::string head(32, '\0');
    head[0] = 0x03;
    for (const Field& f : fields) {
        std::string d(32, '\0');
        d[0] = 'F';
        d[11] = f.type;
        d[12] = static_cast<char>(f.displacement & 0xFF);
        d[13] = static_cast<char>(f.displacement >> 8);
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.high);
        d[18] = static_cast<char>(f.flags);
        head += d;
    }
    head += terminator;
    return head;
}

std::string describe(const dbf::TableLayout& layout)
{
    std::string s = layout.adds_up ? "ok" : "no";
    for (const auto& f : layout.text_fields)
        s += " " + std::to_string(f.offset) + "+" + std::to_string(f.length);
    return s;
}

// The layout of the header area `head` with these header fields written in.
dbf::TableLayout layout(std::string head, std::uint16_t header_length, std::uint16_t record_length,
                        unsigned char version)
{
    head[0] = static_cast<char>(version);
    head[8] = static_cast<char>(header_length & 0xFF);
    head[9] = static_cast<char>(header_length >> 8);
    head[10] = static_cast<char>(record_length & 0xFF);
    head[11] = static_cast<char>(record_length >> 8);
    return dbf::read_table_layout(reinterpret_cast<const unsigned char*>(head.data()), head.size());
}

std::string layout_of(const std::string& head, std::uint16_t header_length, std::uint16_t record_length,
                      unsigned char version = 0x03)
{
    return describe(layout(head, header_length, record_length, version));
}

} // namespace

TEST(DbfLayout, PlacesCharacterFieldsAfterAllFieldsBeforeThem)
{
    std::string head = table_head({{'C', 10}, {'N', 5, 2}, {'c', 3}, {'C', 4, 0, 999}, {'D', 8}});
    std::uint16_t hlen = static_cast<std::uint16_t>(head.size());
    // Stored displacements are not used; lower-case 'c' is not a character field.
    EXPECT_EQ(layout_of(head, hlen, 31), "ok 1+10 19+4");
    // Fields that do not add up to the record length: not recognised.
    EXPECT_EQ(layout_of(head, hlen, 30), "no 1+10 19+4");
    EXPECT_EQ(layout_of(head, hlen, 40), "no 1+10 19+4");
}

TEST(DbfLayout, UsesLongCharacterLengthsOnlyWhenTheyAddUp)
{
    std::string head = table_head({{'C', 0x10, 0x01}, {'N', 5, 2}});
    std::uint16_t hlen = static_cast<std::uint16_t>(head.size());
    EXPECT_EQ(layout_of(head, hlen, 1 + 0x110 + 5), "ok 1+272");
    EXPECT_EQ(layout_of(head, hlen, 1 + 0x10 + 5), "ok 1+16");
}

TEST(DbfLayout, DescriptorsEndAtTerminatorOrHeaderLength)
{
    std::string head = table_head({{'C', 10}, {'C', 20}}, '\n');
    // Terminated by 0x0A: the header length ends the walk.
    EXPECT_EQ(layout_of(head, 32 + 64 + 1, 31), "ok 1+10 11+20");
    // A header length that leaves room for one descriptor only.
    EXPECT_EQ(layout_of(head, 32 + 32 + 31, 11), "ok 1+10");
    // Cut off by the end of the file in the middle of the second descriptor.
    EXPECT_EQ(layout_of(head.substr(0, 32 + 32 + 20), 32 + 64 + 1, 11), "ok 1+10");
    // A 0x0D terminator ends it even when the header length says more.
    EXPECT_EQ(layout_of(table_head({{'C', 10}}) + std::string(64, 'x'), 200, 11), "ok 1+10");
}

TEST(DbfLayout, WalksDbase7Descriptors)
{
    std::string head(68, '\0');
    for (auto [type, length] : {std::pair{'C', 12}, std::pair{'I', 4}, std::pair{'C', 3}}) {
        std::string d(48, '\0');
        d[0] = 'F';
        d[32] = type;
        d[33] = static_cast<char>(length);
        head += d;
    }
    head += '\r';
    for (unsigned char version : {std::uint8_t{0x04}, std::uint8_t{0x8C}})
        EXPECT_EQ(layout_of(head, static_cast<std::uint16_t>(head.size()), 20, version), "ok 1+12 17+3");
}

TEST(DbfLayout, TellsTextFromBinaryAndWhatPointsIntoTheMemoFile)
{
    auto memo_fields = [](const std::string& head, unsigned char version) {
        std::string s;
        for (const auto& f : layout(head, static_cast<std::uint16_t>(head.size()), 70, version).memo_fields)
            s += std::string(s.empty() ? "" : " ") + f.type + std::to_string(f.offset) + (f.text ? "t" : "");
        return s;
    };
    // Binary (flag 0x04) character and memo fields, blobs, varbinary and
    // varchar fields, and a double (B) of Visual FoxPro.
    const std::string head = table_head({{'C', 10}, {'C', 5, 0, 0, 0x06}, {'M', 4}, {'M', 4, 0, 0, 0x04},
                                         {'W', 4}, {'G', 4}, {'B', 8}, {'V', 10}, {'Q', 10}, {'P', 10}});
    const auto hlen = static_cast<std::uint16_t>(head.size());
    EXPECT_EQ(layout_of(head, hlen, 70, 0x30), "ok 1+10");
    EXPECT_EQ(memo_fields(head, 0x30), "M16t M20 W24 G28 P60");
    // Elsewhere byte 18 is no flag, W no memo and B a binary memo.
    EXPECT_EQ(layout_of(head, hlen, 70, 0x8B), "ok 1+10 11+5");
    EXPECT_EQ(memo_fields(head, 0x8B), "M16t M20t G28 B32 P60");
}
