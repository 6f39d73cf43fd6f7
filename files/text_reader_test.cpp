#include "text_reader.h"

#include "test_support.h"

#include <filesystem>

namespace {

// Every piece with its flag: "text|" when the line end was taken, "text~" when not.
std::string pieces(const std::string& bytes, size_t max, LoneCr lone_cr)
{
    ScopedTempDir dir;
    write_file(dir.file("t"), bytes);
    TextReader r;
    EXPECT_TRUE(r.open(dir.file("t")));
    std::string all, piece;
    for (int guard = 0; guard < 100 && !r.at_end(); ++guard) {
        bool ended = r.read_line_piece(piece, max, lone_cr);
        all += piece + (ended ? "|" : "~");
    }
    return all;
}

} // namespace

TEST(TextReader, ReadsLinePieces)
{
    struct Case { std::string bytes; size_t max; LoneCr cr; std::string expected; } cases[] = {
        {"ab\r\ncd\r\n", 10, LoneCr::ends_line, "ab|cd|"},
        {"ab\ncd", 10, LoneCr::ends_line, "ab|cd~"},           // lone LF ends a line
        {"ab\rcd\r", 10, LoneCr::ends_line, "ab|cd|"},
        {"ab\rcd\r", 10, LoneCr::is_text, "ab\rcd\r~"},        // lone CR kept as text
        {"ab\r\r\ncd", 10, LoneCr::is_text, "ab\r|cd~"},
        {"abcdef\r\n", 4, LoneCr::ends_line, "abcd~ef|"},
        {"abcd\r\nef", 4, LoneCr::ends_line, "abcd|ef~"},
        {"\r\n\r\n", 4, LoneCr::ends_line, "||"},
        {"ab\x1A" "cd\r\n", 10, LoneCr::ends_line, "ab~"},     // Ctrl-Z ends the text
        {"ab\r\x1A\n", 10, LoneCr::is_text, "ab\r~"},
        {"", 10, LoneCr::ends_line, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_bytes(c.bytes));
        EXPECT_EQ(pieces(c.bytes, c.max, c.cr), c.expected);
    }
}

TEST(TextReader, ReadsAcrossItsBufferAndSkipsLines)
{
    ScopedTempDir dir;
    std::string long_line(200000, 'x');
    write_file(dir.file("t"), long_line + "\r\nnext\n");
    TextReader r;
    ASSERT_TRUE(r.open(dir.file("t")));
    std::string piece;
    EXPECT_FALSE(r.read_line_piece(piece, 255, LoneCr::ends_line));
    EXPECT_EQ(piece, std::string(255, 'x'));
    r.skip_rest_of_line(LoneCr::ends_line);
    EXPECT_TRUE(r.read_line_piece(piece, 255, LoneCr::ends_line));
    EXPECT_EQ(piece, "next");
    EXPECT_TRUE(r.at_end());
    EXPECT_FALSE(r.failed());
}

TEST(TextReader, MissingFileDoesNotOpen)
{
    TextReader r;
    EXPECT_FALSE(r.open("/nonexistent/file"));
    EXPECT_TRUE(r.at_end());
}

TEST(TextReader, OpensATextInputFoundIgnoringCaseAndNeverAFolder)
{
    // In a folder holding LT.COD (a file), Dir.COD (a folder) and a folder
    // EMPTY.KLM beside a file empty.klm: the name asked for, the name it is
    // found under ("" for none) and its first byte.
    struct Case { const char* asked; const char* found; int first; } cases[] = {
        {"LT.COD", "LT.COD", 'x'},
        {"lt.cod", "LT.COD", 'x'},
        {"Lt.Cod", "LT.COD", 'x'},
        {"DIR.COD", "", -1},
        {"Dir.COD", "", -1},
        {"EMPTY.KLM", "", -1}, // the entry of that very name is the folder
        {"empty.klm", "empty.klm", -1},
        {"NONE.COD", "", -1},
        {"", "", -1},
    };
    ScopedTempDir dir;
    write_file(dir.file("LT.COD"), "x");
    std::filesystem::create_directory(dir.file("Dir.COD"));
    std::filesystem::create_directory(dir.file("EMPTY.KLM"));
    write_file(dir.file("empty.klm"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        TextReader in;
        const auto found = open_text_input(dir.file(c.asked), in);
        EXPECT_EQ(found.value_or(dir.file("")), dir.file(c.found));
        EXPECT_EQ(in.peek(), c.first);
        EXPECT_FALSE(in.failed());
    }
}

TEST(TextReader, ReadsLinesAsFgetsDoes)
{
    // Each line as read, '\n' shown as "|", pieces joined by "/".
    struct Case { std::string bytes; size_t max; std::string expected; } cases[] = {
        {"ab\r\ncd\nef", 5, "ab|/cd|/ef"},
        {"abc\r\n", 4, "abc|"},                   // the line end fills the bound
        {"abcd\r\n", 4, "abcd/|"},                // one character more: an empty piece follows
        {"abcdefghij\r\n", 4, "abcd/efgh/ij|"},
        {"a\rb\r\r\n\r", 9, "a\rb\r|/\r"},     // a lone CR is text
        {"ab\r\x1A\n", 9, "ab\r"},               // Ctrl-Z ends the text
        {"", 9, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_bytes(c.bytes));
        ScopedTempDir dir;
        write_file(dir.file("t"), c.bytes);
        TextReader r;
        ASSERT_TRUE(r.open(dir.file("t")));
        std::string all, line;
        for (int guard = 0; guard < 100 && r.read_line(line, c.max, LoneCr::is_text); ++guard) {
            for (char& ch : line)
                if (ch == '\n')
                    ch = '|';
            all += (all.empty() ? "" : "/") + line;
        }
        EXPECT_EQ(all, c.expected);
        EXPECT_TRUE(line.empty());
    }
}
