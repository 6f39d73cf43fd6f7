/*
 * Checks the case helpers on all 256 byte values, then whole-string comparison and conversion on
 * chosen examples.
 */
#include "ascii_case.h"

#include <gtest/gtest.h>

TEST(AsciiCase, OnlyAsciiLettersChange)
{
    // Every byte value: its upper and lower case.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // The ranges are tested on the int, so the expected result doesn't depend on whether char
        // is signed.
        const bool lower = b >= 'a' && b <= 'z', upper = b >= 'A' && b <= 'Z';
        SCOPED_TRACE(b);
        EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(b - 32) : c);
        EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(b + 32) : c);
        EXPECT_EQ(is_ascii_letter(c), lower || upper);
        EXPECT_EQ(is_ascii_lower(c), lower);
    }
    // The pairs @ and ` (64 and 96) and [ and { (91 and 123) lie 32 apart like letter pairs, so a
    // comparison that merely ignored that bit would fail here.
    struct Case { const char* a; const char* b; bool equal; } cases[] = {
        {"LT.COD", "lt.cod", true}, {"Lt.Cod", "lT.cOD", true}, {"", "", true},
        {"LT.COD", "LT.CO", false}, {"\x85", "\x85", true}, {"\x85", "\x8F", false},
        {"@", "`", false}, {"[", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
    }
    EXPECT_EQ(to_ascii_upper("azAZ09{\x85\xE0"), "AZAZ09{\x85\xE0");
}
