// What the system's iconv makes of single bytes between two single-byte code
// pages: the reference the made code tables are compared with.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>

/// What iconv turns `input` into from code page `from` to `to` (which may
/// carry iconv's //TRANSLIT); nullopt when it has no character for it.
inline std::optional<std::string> iconv_bytes(const std::string& from, const std::string& to,
                                              const std::string& input)
{
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string in_bytes = input;
    std::string buffer(input.size() * 4 + 16, '\0');
    char* in = in_bytes.data();
    char* out = buffer.data();
    size_t in_left = in_bytes.size();
    size_t out_left = buffer.size();
    const bool converted = iconv(cd, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1)
                           && iconv(cd, nullptr, nullptr, &out, &out_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!converted)
        return std::nullopt;
    buffer.resize(static_cast<size_t>(out - buffer.data()));
    return buffer;
}

/// The byte of `to` that holds the same character as `byte` of `from`, when
/// both code pages hold it: iconv converts it there and back.
inline std::optional<unsigned char> shared_byte(const std::string& from, const std::string& to,
                                                unsigned char byte)
{
    const std::string input(1, static_cast<char>(byte));
    const auto there = iconv_bytes(from, to, input);
    if (there && there->size() == 1 && iconv_bytes(to, from, *there) == input)
        return static_cast<unsigned char>((*there)[0]);
    return std::nullopt;
}
