/*
 * Checks how entry bytes are spelled out for the user: terminal text, which depends on the process
 * locale, and byte names and numbers, which are expected without choosing a locale.
 */
#include "entry_bytes.h"

#include "test_support.h"

#include <clocale>

TEST(EntryBytes, ShowsControlBytesAsCaretsAndLettersInTheTerminalsCharset)
{
    // The string setlocale returns may be overwritten by the next call, hence the copy for
    // restoring it at the end.
    const char* before = std::setlocale(LC_ALL, nullptr);
    const std::string saved = before ? before : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    struct Case { std::string cp437, shown; } cases[] = {
        {"Clear:\x1B[2J\x1B[5mBLINK", "Clear:^[[2J^[[5mBLINK"},
        {std::string("\0\x01\x1F\x7F", 4), "^@^A^_^?"},
        {"Gr\x84\xE1" "e", "Gr\xC3\xA4\xC3\x9F" "e"},   // a umlaut, sharp s
        {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_BYTES(c.shown, terminal_text_of(c.cp437));
    }
    // The C locale has no a umlaut, so byte 0x84 falls back to '?'.
    std::setlocale(LC_ALL, "C");
    EXPECT_BYTES("?^[", terminal_text_of("\x84\x1B"));
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(EntryBytes, NamesAndNumbersTheBytesOfAPick)
{
    EXPECT_EQ(byte_names("\x1B" "E"), "ESC E");
    EXPECT_EQ(byte_numbers("\x1B" "E"), "27 69");
    // The explicit length of 7 keeps the leading zero byte.
    EXPECT_EQ(byte_names(std::string("\0 a\r\n\x7F\xB2", 7)), "NUL SP a CR LF DEL 178");
    EXPECT_EQ(byte_numbers(std::string("\0\xFF", 2)), "0 255");
    EXPECT_EQ(byte_names(""), "");
}
