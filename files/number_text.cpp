#include "number_text.h"

#include <charconv>

namespace {

constexpr std::uint64_t decimal_limit = 2147483648; // the size of -2147483648
constexpr std::uint64_t hex_limit = 0xFFFFFFFF;     // 8 significant digits

// The digits of `text` in `base`: the value of their longest leading run and
// whether the whole text is that run. A run too large for 64 bits counts as
// above any limit.
struct Digits {
    std::uint64_t value = 0;
    bool overflow = false;
    bool whole = false;
};

Digits read_digits(std::string_view text, int base)
{
    Digits d;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, d.value, base);
    if (ec == std::errc::invalid_argument)
        return d; // no digit at all (an empty text included)
    d.overflow = ec == std::errc::result_out_of_range;
    d.whole = stop == end;
    return d;
}

} // namespace

ParsedNumber parse_number(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A run of digits that passes its limit does so before any character
    // that follows it, so its range error comes first.
    if (!text.empty() && text[0] == '$') {
        const Digits d = read_digits(text.substr(1), 16);
        if (d.overflow || d.value > hex_limit)
            return {0, NumberError::too_many_digits};
        if (!d.whole)
            return {0, NumberError::invalid_form};
        std::uint32_t bits = static_cast<std::uint32_t>(d.value);
        if (negative)
            bits = 0u - bits;
        return {static_cast<std::int32_t>(bits), NumberError::none};
    }
    const Digits d = read_digits(text, 10);
    if (d.overflow || d.value > decimal_limit)
        return {0, NumberError::out_of_range};
    if (!d.whole)
        return {0, NumberError::invalid_form};
    if (!negative && d.value == decimal_limit)
        return {0, NumberError::out_of_range};
    const auto magnitude = static_cast<std::int64_t>(d.value);
    return {static_cast<std::int32_t>(negative ? -magnitude : magnitude), NumberError::none};
}
