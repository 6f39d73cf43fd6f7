// Byte translation through a 256-entry table, in the fastest form this
// processor runs for the table at hand: vector shuffles or permutes where
// the instructions exist, else one lookup per byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

/// The ways of translating; every one gives the same bytes.
enum class TranslateForm {
    plain,       // one lookup per byte, the reference
    ssse3,       // 16 byte shuffles over prefix-XORed 16-byte rows, 16 bytes a step
    ssse3_upper, // bytes 0..127 kept: 8 shuffles over the table's upper half
    avx2,        // as ssse3, 32 bytes a step
    avx2_upper,  // as ssse3_upper, 32 bytes a step
    avx512,      // two-register byte permutes over the whole table, 64 bytes a step
};

/// The form's name, as the benchmark writes it.
std::string_view translate_form_name(TranslateForm form);
/// The form of that name, if there is one.
std::optional<TranslateForm> translate_form_named(std::string_view name);

/// True when the table maps every byte 0..127 to itself, as every code page
/// table does: the `_upper` forms serve only such tables.
bool keeps_lower_half(const unsigned char* table);

/// The forms this processor can run for `table`, `plain` first and the
/// fastest last.
std::vector<TranslateForm> available_translate_forms(const unsigned char* table);

/// The fastest form this processor can run for `table`.
TranslateForm fastest_translate_form(const unsigned char* table);

/// A table made ready for one form: the rows its shuffles look bytes up in,
/// built once per table instead of once per call.
struct Translator {
    TranslateForm form = TranslateForm::plain;
    // The form's routine, picked once here rather than on every call.
    bool (*run)(const Translator&, unsigned char* data, std::size_t size) = nullptr;
    // No byte 128..255 maps to itself: where bytes 0..127 are kept, some
    // byte changes exactly when a byte 128..255 is there.
    bool upper_half_moves_every_byte = false;
    // Every byte 0..127 maps to itself.
    bool lower_half_kept = false;
    alignas(64) unsigned char table[256] = {};
    // In each half of eight 16-byte rows, row k holds row k of the table
    // XOR row k-1 of the same half (row 0 of a half as it is): XORing the
    // rows 0..h of a half gives back its row h.
    alignas(64) unsigned char rows[256] = {};
};

/// Prepares `table` for `form`, which must be one of
/// available_translate_forms(table).
Translator make_translator(TranslateForm form, const unsigned char* table);

/// False when translating data[0..size) would change no byte; true when it
/// may. It looks for a byte 128..255 where the table keeps bytes 0..127,
/// stopping at the first, and is true at once for any other table.
bool may_change(const Translator& translator, const unsigned char* data, std::size_t size);

/// Replaces every byte b of data[0..size) by table[b]. True when some byte
/// changed.
inline bool translate(const Translator& translator, unsigned char* data, std::size_t size)
{
    return translator.run(translator, data, size);
}
