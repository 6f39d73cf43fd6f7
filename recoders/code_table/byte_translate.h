// Byte translation through a 256-entry table, in the fastest form this
// processor runs: a vector lookup where the instructions exist, else an
// unrolled scalar one.
#pragma once

#include <cstddef>
#include <vector>

/// The ways of translating; every one gives the same bytes.
enum class TranslateForm {
    plain,    // one lookup per byte, the reference
    unrolled, // eight lookups per 64-bit word
    avx2,     // 16 byte shuffles over the table's 16-byte rows, 32 bytes at a time
    avx512,   // two-register byte permutes over the whole table, 64 bytes at a time
};

/// The forms this processor can run, `plain` first.
std::vector<TranslateForm> available_translate_forms();

/// The fastest form this processor can run.
TranslateForm fastest_translate_form();

/// Replaces every byte b of data[0..size) by table[b], using `form`, which
/// must be one of available_translate_forms().
void translate_with(TranslateForm form, const unsigned char* table, unsigned char* data,
                    std::size_t size);
