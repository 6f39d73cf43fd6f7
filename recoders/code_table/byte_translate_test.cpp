#include "byte_translate.h"

#include "code_table.h"
#include "test_support.h"

#include <array>
#include <string>

namespace {

// A table that moves every byte value somewhere else, with no pattern a
// nibble-wise or half-wise lookup could get right by accident.
std::array<unsigned char, 256> scrambled_table()
{
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 167 + 91) ^ (i >> 3));
    return t;
}

std::string form_name(TranslateForm form)
{
    switch (form) {
    case TranslateForm::plain: return "plain";
    case TranslateForm::unrolled: return "unrolled";
    case TranslateForm::avx2: return "avx2";
    case TranslateForm::avx512: return "avx512";
    }
    return "?";
}

} // namespace

TEST(CodeTable, EveryTranslateFormGivesThePlainLookup)
{
    const auto table = scrambled_table();
    constexpr size_t guard = 80;
    constexpr size_t max_length = 100;
    constexpr size_t alignments = 64;
    for (TranslateForm form : available_translate_forms()) {
        SCOPED_TRACE(form_name(form));
        // Every byte value in one call.
        std::array<unsigned char, 256> all{};
        for (int i = 0; i < 256; ++i)
            all[static_cast<size_t>(i)] = static_cast<unsigned char>(255 - i);
        auto expected = all;
        translate_with(TranslateForm::plain, table.data(), expected.data(), expected.size());
        translate_with(form, table.data(), all.data(), all.size());
        EXPECT_EQ(all, expected);

        // Every length and every place in a vector: nothing before or after
        // the data may change.
        alignas(64) unsigned char buffer[guard + alignments + max_length + guard];
        for (size_t align = 0; align < alignments; ++align) {
            for (size_t length = 0; length <= max_length; ++length) {
                for (size_t i = 0; i < sizeof buffer; ++i)
                    buffer[i] = static_cast<unsigned char>(i * 7 + align + length);
                unsigned char want[sizeof buffer];
                std::copy(buffer, buffer + sizeof buffer, want);
                translate_with(TranslateForm::plain, table.data(), want + guard + align, length);
                translate_with(form, table.data(), buffer + guard + align, length);
                ASSERT_TRUE(std::equal(buffer, buffer + sizeof buffer, want))
                    << "alignment " << align << ", length " << length;
            }
        }
    }
}

TEST(CodeTable, TranslateBytesUsesTheLoadedTableInEveryLength)
{
    ScopedTempDir dir;
    std::string text;
    for (int i = 0; i < 256; ++i)
        text += std::to_string(i) + " " + std::to_string(scrambled_table()[static_cast<size_t>(i)]) + "\r\n";
    write_file(dir.file("s.cod"), text);
    ASSERT_TRUE(load_code_table(dir.file("s.cod")));
    for (size_t length : {0u, 1u, 63u, 64u, 65u, 200u, 1000u}) {
        std::string data(length, '\0'), want(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            data[i] = static_cast<char>(i * 13);
            want[i] = static_cast<char>(scrambled_table()[i * 13 % 256]);
        }
        translate_bytes(reinterpret_cast<unsigned char*>(data.data()), length);
        EXPECT_BYTES(want, data);
    }
}
