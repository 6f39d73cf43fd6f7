#include "byte_translate.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define BYTE_TRANSLATE_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr std::array<std::string_view, 6> form_names{
    "plain", "ssse3", "ssse3_upper", "avx2", "avx2_upper", "avx512",
};

// Unrolled four times by the compiler: 40 % faster here than the loop as it
// stands, and as fast as eight lookups per 64-bit word, a form this file
// had before.
bool translate_plain(const unsigned char* table, unsigned char* data, std::size_t size)
{
    unsigned char changed = 0;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = data[i];
        const unsigned char t = table[b];
        changed |= static_cast<unsigned char>(b ^ t);
        data[i] = t;
    }
    return changed != 0;
}

#ifdef BYTE_TRANSLATE_X86

// The vector forms look a byte up in its half of the table, eight rows of 16
// bytes. The index of a byte of that half is 0..127 and any other byte's is
// negative; a byte shuffle gives 0 for a negative index and otherwise looks
// the low nibble up in a row. Each step takes 16 off the index with signed
// saturation, so a byte of row h sees rows 0..h of the prefix-XORed half,
// whose XOR is its row of the table, and an index once negative stays so.

__attribute__((target("ssse3"), always_inline)) inline __m128i lookup_half(const __m128i* rows, __m128i index)
{
    const __m128i sixteen = _mm_set1_epi8(16);
    __m128i r = _mm_shuffle_epi8(rows[0], index);
    for (int k = 1; k < 8; ++k) {
        index = _mm_subs_epi8(index, sixteen);
        r = _mm_xor_si128(r, _mm_shuffle_epi8(rows[k], index));
    }
    return r;
}

// Bytes 0..127 index the lower half as they are, bytes 128..255 the upper
// half with bit 7 flipped.
template <bool Upper>
__attribute__((target("ssse3"), always_inline)) inline __m128i lookup_16(const __m128i* rows, __m128i x)
{
    const __m128i high = lookup_half(rows + 8, _mm_xor_si128(x, _mm_set1_epi8(-128)));
    if (Upper) {
        const __m128i kept = _mm_and_si128(x, _mm_cmpgt_epi8(x, _mm_set1_epi8(-1)));
        return _mm_or_si128(high, kept);
    }
    return _mm_xor_si128(lookup_half(rows, x), high);
}

// A step of two vectors is skipped by the `_upper` forms when none of its
// bytes has bit 7 set: such text needs no change. Where no byte 128..255
// maps to itself (Compare false), a byte 128..255 is a change, and the
// `_upper` forms need not compare what they wrote. The last vector of the
// data is looked up before any byte changes and stored last, so a length
// that is no multiple of the vector needs no byte loop: the bytes it shares
// with the step before get the same values twice.
template <bool Upper, bool Compare>
__attribute__((target("ssse3"))) bool translate_ssse3(const Translator& t, unsigned char* data, std::size_t size)
{
    if (size < 16)
        return translate_plain(t.table, data, size);
    __m128i rows[16];
    for (int k = Upper ? 8 : 0; k < 16; ++k)
        rows[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.rows + 16 * k));
    constexpr bool compare = !Upper || Compare;
    auto* last = reinterpret_cast<__m128i*>(data + size - 16);
    const __m128i last_in = _mm_loadu_si128(last);
    __m128i last_out = last_in;
    if (!Upper || _mm_movemask_epi8(last_in) != 0)
        last_out = lookup_16<Upper>(rows, last_in);
    __m128i changed = compare ? _mm_xor_si128(last_in, last_out) : last_in;
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        auto* p = reinterpret_cast<__m128i*>(data + i);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        const __m128i all = _mm_or_si128(a, b);
        if (Upper && _mm_movemask_epi8(all) == 0)
            continue;
        const __m128i ra = lookup_16<Upper>(rows, a), rb = lookup_16<Upper>(rows, b);
        _mm_storeu_si128(p, ra);
        _mm_storeu_si128(p + 1, rb);
        changed = _mm_or_si128(changed, compare ? _mm_or_si128(_mm_xor_si128(a, ra), _mm_xor_si128(b, rb)) : all);
    }
    for (; i + 16 <= size; i += 16) {
        auto* p = reinterpret_cast<__m128i*>(data + i);
        const __m128i a = _mm_loadu_si128(p);
        const __m128i ra = lookup_16<Upper>(rows, a);
        _mm_storeu_si128(p, ra);
        changed = _mm_or_si128(changed, compare ? _mm_xor_si128(a, ra) : a);
    }
    _mm_storeu_si128(last, last_out);
    if (!compare)
        return _mm_movemask_epi8(changed) != 0;
    return _mm_movemask_epi8(_mm_cmpeq_epi8(changed, _mm_setzero_si128())) != 0xFFFF;
}

__attribute__((target("avx2"), always_inline)) inline __m256i lookup_half(const __m256i* rows, __m256i index)
{
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i r = _mm256_shuffle_epi8(rows[0], index);
    for (int k = 1; k < 8; ++k) {
        index = _mm256_subs_epi8(index, sixteen);
        r = _mm256_xor_si256(r, _mm256_shuffle_epi8(rows[k], index));
    }
    return r;
}

template <bool Upper>
__attribute__((target("avx2"), always_inline)) inline __m256i lookup_32(const __m256i* rows, __m256i x)
{
    const __m256i high = lookup_half(rows + 8, _mm256_xor_si256(x, _mm256_set1_epi8(-128)));
    if (Upper)
        return _mm256_blendv_epi8(x, high, x);
    return _mm256_xor_si256(lookup_half(rows, x), high);
}

// A call of at most this many bytes is looked over first by the `_upper`
// forms, which leave it at once when it holds no byte 128..255: the rows
// then cost more than the lookups.
constexpr std::size_t short_call = 512;

// True when data[0..size), size 32 or more, holds a byte 128..255.
__attribute__((target("avx2"))) inline bool has_upper_byte_32(const unsigned char* data, std::size_t size)
{
    __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + size - 32));
    for (std::size_t i = 0; i + 32 <= size; i += 32)
        all = _mm256_or_si256(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)));
    return _mm256_movemask_epi8(all) != 0;
}

// As translate_ssse3, 32 bytes a vector; data shorter than that goes 16
// bytes a step.
template <bool Upper, bool Compare>
__attribute__((target("avx2"))) bool translate_avx2(const Translator& t, unsigned char* data, std::size_t size)
{
    if (size < 32)
        return translate_ssse3<Upper, Compare>(t, data, size);
    if (Upper && size <= short_call && !has_upper_byte_32(data, size))
        return false;
    __m256i rows[16];
    for (int k = Upper ? 8 : 0; k < 16; ++k)
        rows[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.rows + 16 * k)));
    constexpr bool compare = !Upper || Compare;
    auto* last = reinterpret_cast<__m256i*>(data + size - 32);
    const __m256i last_in = _mm256_loadu_si256(last);
    __m256i last_out = last_in;
    if (!Upper || _mm256_movemask_epi8(last_in) != 0)
        last_out = lookup_32<Upper>(rows, last_in);
    __m256i changed = compare ? _mm256_xor_si256(last_in, last_out) : last_in;
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        auto* p = reinterpret_cast<__m256i*>(data + i);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        const __m256i all = _mm256_or_si256(a, b);
        if (Upper && _mm256_movemask_epi8(all) == 0)
            continue;
        const __m256i ra = lookup_32<Upper>(rows, a), rb = lookup_32<Upper>(rows, b);
        _mm256_storeu_si256(p, ra);
        _mm256_storeu_si256(p + 1, rb);
        changed = _mm256_or_si256(
            changed, compare ? _mm256_or_si256(_mm256_xor_si256(a, ra), _mm256_xor_si256(b, rb)) : all);
    }
    for (; i + 32 <= size; i += 32) {
        auto* p = reinterpret_cast<__m256i*>(data + i);
        const __m256i a = _mm256_loadu_si256(p);
        const __m256i ra = lookup_32<Upper>(rows, a);
        _mm256_storeu_si256(p, ra);
        changed = _mm256_or_si256(changed, compare ? _mm256_xor_si256(a, ra) : a);
    }
    _mm256_storeu_si256(last, last_out);
    if (!compare)
        return _mm256_movemask_epi8(changed) != 0;
    return !_mm256_testz_si256(changed, changed);
}

// A two-register byte permute looks the low seven bits up in one half of the
// table; bit 7 picks the half.
struct TableHalves {
    __m512i t0, t1, t2, t3;
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline __m512i
lookup_avx512(const TableHalves& t, __m512i x)
{
    __m512i low_half = _mm512_permutex2var_epi8(t.t0, x, t.t1);
    __m512i high_half = _mm512_permutex2var_epi8(t.t2, x, t.t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low_half, high_half);
}

// The tail goes through masked loads and stores, which touch no byte
// outside the data.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool
translate_avx512(const unsigned char* table, unsigned char* data, std::size_t size)
{
    const TableHalves t{_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
                        _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)};
    __mmask64 changed = 0;
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        const __m512i a = _mm512_loadu_si512(data + i);
        const __m512i b = _mm512_loadu_si512(data + i + 64);
        const __m512i ra = lookup_avx512(t, a);
        const __m512i rb = lookup_avx512(t, b);
        _mm512_storeu_si512(data + i, ra);
        _mm512_storeu_si512(data + i + 64, rb);
        changed |= _mm512_cmpneq_epi8_mask(a, ra) | _mm512_cmpneq_epi8_mask(b, rb);
    }
    for (; i < size; i += 64) {
        const std::size_t left = size - i;
        const __mmask64 mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        const __m512i x = _mm512_maskz_loadu_epi8(mask, data + i);
        const __m512i r = lookup_avx512(t, x);
        _mm512_mask_storeu_epi8(data + i, mask, r);
        changed |= _mm512_mask_cmpneq_epi8_mask(mask, x, r);
    }
    return changed != 0;
}

#endif

bool run_plain(const Translator& t, unsigned char* data, std::size_t size)
{
    return translate_plain(t.table, data, size);
}

#ifdef BYTE_TRANSLATE_X86
bool run_avx512(const Translator& t, unsigned char* data, std::size_t size)
{
    return translate_avx512(t.table, data, size);
}
#endif

using Routine = bool (*)(const Translator&, unsigned char*, std::size_t);

Routine routine(TranslateForm form, bool upper_half_moves_every_byte)
{
    switch (form) {
    case TranslateForm::plain:
        return run_plain;
#ifdef BYTE_TRANSLATE_X86
    case TranslateForm::ssse3:
        return translate_ssse3<false, true>;
    case TranslateForm::ssse3_upper:
        return upper_half_moves_every_byte ? translate_ssse3<true, false> : translate_ssse3<true, true>;
    case TranslateForm::avx2:
        return translate_avx2<false, true>;
    case TranslateForm::avx2_upper:
        return upper_half_moves_every_byte ? translate_avx2<true, false> : translate_avx2<true, true>;
    case TranslateForm::avx512:
        return run_avx512;
#else
    default:
        break;
#endif
    }
    return run_plain;
}

} // namespace

bool may_change(const Translator& t, const unsigned char* data, std::size_t size)
{
    if (!t.lower_half_kept)
        return true;
    std::size_t i = 0;
#ifdef BYTE_TRANSLATE_X86
    // Four vectors a test: SSE2 is there on every x86-64 processor.
    for (; i + 64 <= size; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(data + i);
        const __m128i all = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(all) != 0)
            return true;
    }
#endif
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        if ((w & 0x8080808080808080u) != 0)
            return true;
    }
    for (; i < size; ++i)
        if (data[i] >= 128)
            return true;
    return false;
}

std::string_view translate_form_name(TranslateForm form)
{
    return form_names[static_cast<std::size_t>(form)];
}

std::optional<TranslateForm> translate_form_named(std::string_view name)
{
    for (std::size_t i = 0; i < form_names.size(); ++i)
        if (form_names[i] == name)
            return static_cast<TranslateForm>(i);
    return std::nullopt;
}

bool keeps_lower_half(const unsigned char* table)
{
    for (unsigned b = 0; b < 128; ++b)
        if (table[b] != b)
            return false;
    return true;
}

std::vector<TranslateForm> available_translate_forms(const unsigned char* table)
{
    std::vector<TranslateForm> forms{TranslateForm::plain};
#ifdef BYTE_TRANSLATE_X86
    const bool upper = keeps_lower_half(table);
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) {
        forms.push_back(TranslateForm::ssse3);
        if (upper)
            forms.push_back(TranslateForm::ssse3_upper);
    }
    if (__builtin_cpu_supports("avx2")) {
        forms.push_back(TranslateForm::avx2);
        if (upper)
            forms.push_back(TranslateForm::avx2_upper);
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vbmi"))
        forms.push_back(TranslateForm::avx512);
#else
    (void)table;
#endif
    return forms;
}

TranslateForm fastest_translate_form(const unsigned char* table)
{
    return available_translate_forms(table).back();
}

Translator make_translator(TranslateForm form, const unsigned char* table)
{
    Translator t;
    t.form = form;
    std::memcpy(t.table, table, sizeof t.table);
    t.upper_half_moves_every_byte = true;
    for (unsigned b = 128; b < 256; ++b)
        t.upper_half_moves_every_byte &= table[b] != b;
    for (std::size_t half = 0; half < 256; half += 128) {
        for (std::size_t i = 0; i < 16; ++i)
            t.rows[half + i] = table[half + i];
        for (std::size_t i = 16; i < 128; ++i)
            t.rows[half + i] = static_cast<unsigned char>(table[half + i] ^ table[half + i - 16]);
    }
    t.lower_half_kept = keeps_lower_half(table);
    t.run = routine(form, t.upper_half_moves_every_byte);
    return t;
}

