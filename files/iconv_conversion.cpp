/*
 * Holds one iconv descriptor for the object's life and converts short texts through a stack
 * buffer, touching the caller's string only after complete success.
 */
#include "iconv_conversion.h"

#include <cerrno>
#include <string>

namespace {

const iconv_t not_open = reinterpret_cast<iconv_t>(-1);
constexpr size_t failed = static_cast<size_t>(-1);

} // namespace

IconvConversion::IconvConversion(std::string_view to, std::string_view from)
    : m_cd(iconv_open(std::string(to).c_str(), std::string(from).c_str()))
{
}

IconvConversion::~IconvConversion()
{
    if (ok())
        iconv_close(m_cd);
}

bool IconvConversion::ok() const
{
    return m_cd != not_open;
}

bool IconvConversion::convert(std::string_view input, std::string& output)
{
    if (!ok()) {
        errno = EBADF;
        return false;
    }
    // Puts the descriptor back in its initial state, so nothing from an earlier call affects this
    // one.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[64];
    // iconv takes a char** for its input, but does not write through it.
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* out = buffer;
    size_t out_left = sizeof buffer;
    // The second call, without input, writes out any closing shift sequence; a result over 64
    // bytes fails with E2BIG.
    if (iconv(m_cd, &in, &in_left, &out, &out_left) == failed
        || iconv(m_cd, nullptr, nullptr, &out, &out_left) == failed)
        return false;
    output.assign(buffer, static_cast<size_t>(out - buffer));
    return true;
}
