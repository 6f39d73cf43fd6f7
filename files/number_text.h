// The numbers written in the text files of the programs (code tables and
// printer command files): an optional sign, then decimal digits or '$' and
// hexadecimal digits.
#pragma once

#include <cstdint>
#include <string_view>

/// The value of a hexadecimal digit ('0'-'9', 'A'-'F', 'a'-'f') of a number
/// written after '$'; -1 for any other character.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/// Why a text is not a number; read from left to right, the first fault met
/// is the one given.
enum class NumberError { none, invalid_form, out_of_range, too_many_digits };

struct ParsedNumber {
    std::int32_t value = 0;
    NumberError error = NumberError::none;
};

/// Converts a whole text: an optional '+' or '-', then decimal digits
/// (within -2147483648..2147483647) or '$' and at most 8 significant
/// hexadecimal digits, taken as a 32-bit two's-complement value and negated
/// after a '-'. Nothing else may follow.
ParsedNumber parse_number(std::string_view text);
