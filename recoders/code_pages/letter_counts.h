// The letter counts of the languages the code pages serve, generated from
// free word lists by make_letter_data.py into letter_data.inc: how many of
// a million letters are each letter, and how many of a million letter
// pairs each pair (0 stands for a word's start or end). Internal to the
// code page guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct LetterCount {
    std::uint32_t letter; // a lower-case code point
    std::uint32_t per_million;
};
struct PairCount {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t per_million;
};
struct Language {
    const char* code; // "lt"
    const LetterCount* letters; // by code point
    std::size_t letter_count;
    const PairCount* pairs;     // by first, then second
    std::size_t pair_count;
};

std::span<const Language> letter_languages();
