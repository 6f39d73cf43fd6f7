// One iconv conversion and the owner of its descriptor: opened from a pair
// of character set names, closed when the object goes, and used one short
// text at a time (a byte, a character).
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

class IconvConversion {
public:
    /// Opens the conversion from character set `from` to `to`; ok() tells
    /// whether iconv knows both.
    IconvConversion(std::string_view to, std::string_view from);
    ~IconvConversion();
    IconvConversion(const IconvConversion&) = delete;
    IconvConversion& operator=(const IconvConversion&) = delete;

    bool ok() const;

    /// Converts `input` alone, from the initial shift state, into `output`
    /// (at most 64 bytes). On failure `output` is left as it was and errno
    /// tells why: EILSEQ for a character without a form, EINVAL for an
    /// incomplete sequence.
    bool convert(std::string_view input, std::string& output);

private:
    iconv_t m_cd;
};
