/*
 * Checks hex_digit_value against all 256 char values and parse_number against a table of whole
 * texts. The table covers signs, both bases, the edges of the 32-bit range and texts with two
 * faults, where the error reported depends on which comes first.
 */
#include "number_text.h"

#include <gtest/gtest.h>

TEST(NumberText, HexDigits)
{
    const std::string_view digits = "0123456789ABCDEF", lower = "abcdef";
    // An int counter, since an 8-bit char could not reach 256; the cast covers negative values too
    // where char is signed.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        // The position found gives the digit's value: 'B' is at 11 in digits, 'b' at 1 in lower,
        // which makes 10 + 1.
        const auto upper_at = digits.find(ch), lower_at = lower.find(ch);
        const int expected = upper_at != std::string_view::npos ? static_cast<int>(upper_at)
                           : lower_at != std::string_view::npos ? 10 + static_cast<int>(lower_at) : -1;
        EXPECT_EQ(hex_digit_value(ch), expected) << c;
    }
}

TEST(NumberText, ParsesTheNumbersOfCodeTablesAndCommandFiles)
{
    // "-$41" reads 0x41 as 65 and negates it to -65. "2147483648" equals the magnitude limit, so
    // it passes the first check and is refused for lacking a '-'. "3000000000x" exceeds the limit
    // before its x is considered.
    struct Case { const char* run; std::int32_t value; NumberError error; } cases[] = {
        {"128", 128, NumberError::none},
        {"+128", 128, NumberError::none},
        {"-1", -1, NumberError::none},
        {"$41", 65, NumberError::none},
        {"$ff", 255, NumberError::none},
        {"-$41", -65, NumberError::none},
        {"+$80", 128, NumberError::none},
        {"$FFFFFFFF", -1, NumberError::none},
        {"$000000000041", 65, NumberError::none},      // leading zeros are not significant
        {"$100000000", 0, NumberError::too_many_digits},
        {"2147483647", 2147483647, NumberError::none},
        {"-2147483648", INT32_MIN, NumberError::none},
        {"2147483648", 0, NumberError::out_of_range},
        {"-2147483649", 0, NumberError::out_of_range},
        {"99999999999999999999999999999999", 0, NumberError::out_of_range},
        {"65;x", 0, NumberError::invalid_form},
        {"0x41", 0, NumberError::invalid_form},
        {"A", 0, NumberError::invalid_form},
        {"12.5", 0, NumberError::invalid_form},
        {"$", 0, NumberError::invalid_form},
        {"+", 0, NumberError::invalid_form},
        {"$-41", 0, NumberError::invalid_form},
        {"--1", 0, NumberError::invalid_form},
        {"$aBcDeF", 0xABCDEF, NumberError::none},
        {"$1G", 0, NumberError::invalid_form},
        {"$+1", 0, NumberError::invalid_form},
        {"", 0, NumberError::invalid_form},
        {" 1", 0, NumberError::invalid_form},
        {"1 ", 0, NumberError::invalid_form},
        // Read from the left: the fault met first is the one given.
        {"3000000000x", 0, NumberError::out_of_range},
        {"$123456789x", 0, NumberError::too_many_digits},
        {"$12345678x9", 0, NumberError::invalid_form},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        ParsedNumber n = parse_number(c.run);
        EXPECT_EQ(n.error, c.error);
        // After a failure the error alone is compared.
        if (c.error == NumberError::none) {
            EXPECT_EQ(n.value, c.value);
        }
    }
}

