// The ready code tables of the build, read back by the recoders' own loader
// and compared entry by entry with what iconv makes of each byte.
#include "code_page_bytes.h"
#include "code_table.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

struct ReadyTable { const char* file; const char* from; const char* to; };

const ReadyTable ready_tables[] = {
    {"CP437_CP1257.COD", "CP437", "CP1257"},
    {"CP1257_CP437.COD", "CP1257", "CP437"},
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

CodeTable loaded(const std::string& file)
{
    EXPECT_TRUE(load_code_table(std::string(READY_TABLES_DIR) + "/" + file));
    return code_table();
}

} // namespace

// Every character both code pages hold is recoded as iconv recodes it; the
// rest are paired so that no two bytes share a result, and the table of
// the other direction undoes it byte for byte.
TEST(ReadyTables, EachLoadsMatchesIconvAndLosesNothing)
{
    for (const ReadyTable& t : ready_tables) {
        SCOPED_TRACE(t.file);
        const CodeTable table = loaded(t.file);
        std::vector<bool> hit(256, false);
        for (size_t b = 0; b < 256; ++b) {
            SCOPED_TRACE(b);
            if (auto expected = shared_byte(t.from, t.to, static_cast<unsigned char>(b))) {
                EXPECT_EQ(table[b], *expected);
            }
            EXPECT_FALSE(hit[table[b]]);
            hit[table[b]] = true;
        }
        const std::string back_file = std::string(t.to) + "_" + t.from + ".COD";
        const CodeTable back = loaded(back_file);
        for (size_t b = 0; b < 256; ++b)
            EXPECT_EQ(back[table[b]], b) << back_file << " " << b;
        const std::string text = read_file(std::string(READY_TABLES_DIR) + "/" + t.file);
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
