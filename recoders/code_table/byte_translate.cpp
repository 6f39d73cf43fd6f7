#include "byte_translate.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define BYTE_TRANSLATE_X86 1
#include <immintrin.h>
#endif

namespace {

void translate_plain(const unsigned char* table, unsigned char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        data[i] = table[data[i]];
}

// One 64-bit load and store per eight bytes: the byte loop is bound by its
// loads and stores, not by the lookups. Each byte goes back to the place
// it came from, so the byte order of the machine does not matter.
void translate_unrolled(const unsigned char* table, unsigned char* data, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        std::uint64_t r = 0;
        for (int k = 0; k < 64; k += 8)
            r |= std::uint64_t{table[(w >> k) & 0xFF]} << k;
        std::memcpy(data + i, &r, 8);
    }
    translate_plain(table, data + i, size - i);
}

#ifdef BYTE_TRANSLATE_X86

// The table as 16 rows of 16 bytes, indexed by the high nibble; a byte
// shuffle looks the low nibble up in every row, and the row of each byte's
// high nibble is kept.
__attribute__((target("avx2"))) void translate_avx2(const unsigned char* table, unsigned char* data,
                                                    std::size_t size)
{
    __m256i rows[16];
    for (int h = 0; h < 16; ++h)
        rows[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        __m256i low = _mm256_and_si256(x, nibble);
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        __m256i r = _mm256_setzero_si256();
        for (int h = 0; h < 16; ++h) {
            __m256i in_row = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(h)));
            r = _mm256_or_si256(r, _mm256_and_si256(_mm256_shuffle_epi8(rows[h], low), in_row));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), r);
    }
    translate_unrolled(table, data + i, size - i);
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
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
translate_avx512(const unsigned char* table, unsigned char* data, std::size_t size)
{
    const TableHalves t{_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
                        _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)};
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        __m512i a = _mm512_loadu_si512(data + i);
        __m512i b = _mm512_loadu_si512(data + i + 64);
        _mm512_storeu_si512(data + i, lookup_avx512(t, a));
        _mm512_storeu_si512(data + i + 64, lookup_avx512(t, b));
    }
    for (; i < size; i += 64) {
        const std::size_t left = size - i;
        const __mmask64 mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        __m512i x = _mm512_maskz_loadu_epi8(mask, data + i);
        _mm512_mask_storeu_epi8(data + i, mask, lookup_avx512(t, x));
    }
}

#endif

} // namespace

std::vector<TranslateForm> available_translate_forms()
{
    std::vector<TranslateForm> forms{TranslateForm::plain, TranslateForm::unrolled};
#ifdef BYTE_TRANSLATE_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        forms.push_back(TranslateForm::avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vbmi"))
        forms.push_back(TranslateForm::avx512);
#endif
    return forms;
}

TranslateForm fastest_translate_form()
{
    return available_translate_forms().back();
}

void translate_with(TranslateForm form, const unsigned char* table, unsigned char* data,
                    std::size_t size)
{
    switch (form) {
    case TranslateForm::plain:
        return translate_plain(table, data, size);
    case TranslateForm::unrolled:
        return translate_unrolled(table, data, size);
#ifdef BYTE_TRANSLATE_X86
    case TranslateForm::avx2:
        return translate_avx2(table, data, size);
    case TranslateForm::avx512:
        return translate_avx512(table, data, size);
#else
    case TranslateForm::avx2:
    case TranslateForm::avx512:
        break;
#endif
    }
    translate_plain(table, data, size);
}
