#include "dbf_recode.h"

#include "test_support.h"

#include <cstring>

namespace {

struct Field {
    char type;
    int length;
    int high = 0;        // descriptor byte 17
    int displacement = 0; // descriptor bytes 12-13, as some writers leave them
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
        head += d;
    }
    head += terminator;
    return head;
}

std::string describe(const dbf::FieldLayout& layout)
{
    std::string s = layout.adds_up ? "ok" : "no";
    for (const auto& f : layout.fields)
        s += " " + std::to_string(f.offset) + "+" + std::to_string(f.length);
    return s;
}

std::string layout_of(const std::string& head, std::uint16_t header_length, std::uint16_t record_length,
                      bool dbase7 = false)
{
    return describe(dbf::read_field_layout(reinterpret_cast<const unsigned char*>(head.data()), head.size(),
                                           header_length, record_length, dbase7));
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
    EXPECT_EQ(layout_of(head, static_cast<std::uint16_t>(head.size()), 20, true), "ok 1+12 17+3");
}
