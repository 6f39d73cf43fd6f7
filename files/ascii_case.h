// ASCII letter case, the one case rule of file names, printer names and
// keywords: only 'A'-'Z' and 'a'-'z' change, every other byte (the letters
// of the DOS code pages above 127 among them) stays as it is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

constexpr bool is_ascii_lower(char c)
{
    return c >= 'a' && c <= 'z';
}

constexpr bool is_ascii_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

constexpr bool is_ascii_letter(char c)
{
    return is_ascii_lower(c) || is_ascii_upper(c);
}

constexpr char ascii_upper(char c)
{
    return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c)
{
    return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

/// The text with its ASCII letters in upper case.
inline std::string to_ascii_upper(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        c = ascii_upper(c);
    return s;
}

/// True when the texts are equal ignoring ASCII letter case.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}
