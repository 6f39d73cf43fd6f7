// The ready code tables of the build, read back by the recoders' own loader
// and compared entry by entry with what iconv makes of each byte.
#include "code_table.h"
#include "test_support.h"

#include <iconv.h>

#include <algorithm>
#include <filesystem>

namespace {

struct ReadyTable { const char* file; const char* from; const char* to; };

const ReadyTable ready_tables[] = {
    {"CP437_CP1257.COD", "CP437", "CP1257"},
    {"CP773_CP775.COD", "CP773", "CP775"},
    {"CP773_CP1257.COD", "CP773", "CP1257"},
    {"CP773_ISO-8859-13.COD", "CP773", "ISO-8859-13"},
    {"CP775_CP773.COD", "CP775", "CP773"},
    {"CP775_CP1257.COD", "CP775", "CP1257"},
    {"CP775_ISO-8859-13.COD", "CP775", "ISO-8859-13"},
    {"CP1257_CP773.COD", "CP1257", "CP773"},
    {"CP1257_CP775.COD", "CP1257", "CP775"},
    {"CP1257_ISO-8859-13.COD", "CP1257", "ISO-8859-13"},
    {"ISO-8859-13_CP773.COD", "ISO-8859-13", "CP773"},
    {"ISO-8859-13_CP775.COD", "ISO-8859-13", "CP775"},
    {"ISO-8859-13_CP1257.COD", "ISO-8859-13", "CP1257"},
};

// What iconv turns each byte of `from` into in `to`, straight from one code
// page to the other; the byte itself where it has no character in either.
CodeTable iconv_table(const char* from, const char* to)
{
    CodeTable table{};
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
        char in_byte = static_cast<char>(b);
        char out_byte = in_byte;
        char* in = &in_byte;
        char* out = &out_byte;
        size_t in_left = 1;
        size_t out_left = 1;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1))
            out_byte = in_byte;
        table[static_cast<size_t>(b)] = static_cast<unsigned char>(out_byte);
    }
    iconv_close(cd);
    return table;
}

} // namespace

TEST(ReadyTables, EachLoadsAndMatchesIconv)
{
    for (const ReadyTable& t : ready_tables) {
        SCOPED_TRACE(t.file);
        const std::string path = std::string(READY_TABLES_DIR) + "/" + t.file;
        ASSERT_TRUE(load_code_table(path));
        const CodeTable expected = iconv_table(t.from, t.to);
        for (size_t b = 0; b < 256; ++b) {
            SCOPED_TRACE(b);
            EXPECT_EQ(code_table()[b], expected[b]);
        }
        const std::string text = read_file(path);
        EXPECT_NE(text.find(std::string(", made by mkcod ") + t.from + " " + t.to + "\r\n"),
                  std::string::npos);
        // One line end at the end: a blank last line would be one more entry.
        ASSERT_GE(text.size(), 4u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_NE(text.substr(text.size() - 4), "\r\n\r\n");
    }
}

TEST(ReadyTables, TheFolderHoldsExactlyThese)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(READY_TABLES_DIR))
        if (entry.path().extension() == ".COD")
            found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (const ReadyTable& t : ready_tables)
        expected.push_back(t.file);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}
