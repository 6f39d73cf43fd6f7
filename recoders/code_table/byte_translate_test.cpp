#include "byte_translate.h"

#include "code_table.h"
#include "test_support.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

using Table = std::array<unsigned char, 256>;

// A table that moves every byte value somewhere else, with no pattern a
// nibble-wise or half-wise lookup could get right by accident.
Table scrambled_table()
{
    Table t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 167 + 91) ^ (i >> 3));
    return t;
}

// As a code page table: bytes 0..127 kept, the upper half scrambled, a few
// upper bytes kept too.
Table upper_table()
{
    Table t = scrambled_table();
    for (unsigned b = 0; b < 128; ++b)
        t[b] = static_cast<unsigned char>(b);
    for (unsigned b = 128; b < 256; ++b)
        t[b] = static_cast<unsigned char>(b % 9 == 0 ? b : 128 + ((b * 37 + 11) & 0x7F));
    return t;
}

// As the benchmark's table: bytes 0..127 kept, every upper byte moved.
Table moving_upper_table()
{
    Table t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = static_cast<unsigned char>(b < 128 ? b : 383 - b);
    return t;
}

const std::array<TranslateForm, 6> every_form{
    TranslateForm::plain, TranslateForm::ssse3,      TranslateForm::ssse3_upper,
    TranslateForm::avx2,  TranslateForm::avx2_upper, TranslateForm::avx512,
};

bool is_upper_form(TranslateForm form)
{
    return form == TranslateForm::ssse3_upper || form == TranslateForm::avx2_upper;
}

// Translates `data` with `form` and with the plain lookup; both the bytes
// and the answer "some byte changed" must agree.
::testing::AssertionResult same_as_plain(TranslateForm form, const Table& table, unsigned char* data,
                                         size_t size)
{
    std::string want(reinterpret_cast<char*>(data), size);
    bool want_changed = false;
    for (char& c : want) {
        const unsigned char t = table[static_cast<unsigned char>(c)];
        want_changed |= t != static_cast<unsigned char>(c);
        c = static_cast<char>(t);
    }
    const bool changed = translate(make_translator(form, table.data()), data, size);
    if (std::string(reinterpret_cast<char*>(data), size) != want)
        return ::testing::AssertionFailure() << "bytes differ";
    if (changed != want_changed)
        return ::testing::AssertionFailure() << "changed " << changed << ", expected " << want_changed;
    return ::testing::AssertionSuccess();
}

class TranslateFormTest : public ::testing::TestWithParam<TranslateForm> {};

} // namespace

// Every form against the plain lookup, each form a test of its own: a form
// the processor lacks is skipped, and says so.
TEST_P(TranslateFormTest, GivesThePlainLookup)
{
    const TranslateForm form = GetParam();
    std::vector<Table> tables{upper_table(), moving_upper_table()};
    if (!is_upper_form(form))
        tables.push_back(scrambled_table());
    const auto available = available_translate_forms(tables[0].data());
    if (std::find(available.begin(), available.end(), form) == available.end())
        GTEST_SKIP() << "this processor has no " << translate_form_name(form);

    for (const Table& table : tables) {
        SCOPED_TRACE(table == upper_table() ? "upper table" : table == moving_upper_table() ? "moving upper table" : "scrambled table");
        // Every byte value in one call, in both orders.
        std::array<unsigned char, 256> all{};
        for (int i = 0; i < 256; ++i)
            all[static_cast<size_t>(i)] = static_cast<unsigned char>(255 - i);
        EXPECT_TRUE(same_as_plain(form, table, all.data(), all.size()));
        EXPECT_TRUE(same_as_plain(form, table, all.data(), all.size()));

        // Every length and every place in a vector: nothing before or after
        // the data may change. Lengths beyond 100 pass the steps of four
        // vectors, at fewer places.
        constexpr size_t guard = 80;
        constexpr size_t max_length = 300;
        constexpr size_t alignments = 64;
        alignas(64) unsigned char buffer[guard + alignments + max_length + guard];
        for (size_t align = 0; align < alignments; ++align) {
            for (size_t length = 0; length <= max_length; ++length) {
                if (length > 100 && align % 31 != 0 && align != 1)
                    continue;
                for (size_t i = 0; i < sizeof buffer; ++i)
                    buffer[i] = static_cast<unsigned char>(i * 7 + align + length);
                unsigned char before[sizeof buffer];
                std::copy(buffer, buffer + sizeof buffer, before);
                ASSERT_TRUE(same_as_plain(form, table, buffer + guard + align, length))
                    << "alignment " << align << ", length " << length;
                ASSERT_TRUE(std::equal(buffer, buffer + guard + align, before));
                ASSERT_TRUE(std::equal(buffer + guard + align + length, buffer + sizeof buffer,
                                       before + guard + align + length));
            }
        }

        // Text of bytes 0..127 with one upper byte at every place in turn:
        // no step may pass over it. Without it nothing changes.
        std::string text(700, '\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(' ' + i % 90);
        for (size_t at = 0; at <= text.size(); ++at) {
            std::string data = text;
            if (at < data.size())
                data[at] = static_cast<char>(0xB5);
            // A quick look tells a text that needs no change, for a table
            // that keeps bytes 0..127.
            const bool may = may_change(make_translator(form, table.data()),
                                        reinterpret_cast<const unsigned char*>(data.data()), data.size());
            ASSERT_EQ(may, at < data.size() || !keeps_lower_half(table.data())) << "upper byte at " << at;
            ASSERT_TRUE(same_as_plain(form, table, reinterpret_cast<unsigned char*>(data.data()), data.size()))
                << "upper byte at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteTranslate, TranslateFormTest, ::testing::ValuesIn(every_form),
                         [](const ::testing::TestParamInfo<TranslateForm>& param) {
                             return std::string(translate_form_name(param.param));
                         });

TEST(ByteTranslate, UpperFormsOnlyForTablesThatKeepBytes0To127)
{
    EXPECT_TRUE(keeps_lower_half(upper_table().data()));
    EXPECT_FALSE(keeps_lower_half(scrambled_table().data()));
    for (TranslateForm form : available_translate_forms(scrambled_table().data()))
        EXPECT_FALSE(is_upper_form(form)) << translate_form_name(form);
    const auto forms = available_translate_forms(upper_table().data());
    EXPECT_EQ(forms.front(), TranslateForm::plain);
    EXPECT_EQ(forms.back(), fastest_translate_form(upper_table().data()));
    for (TranslateForm form : every_form)
        EXPECT_EQ(translate_form_named(translate_form_name(form)), form);
    EXPECT_EQ(translate_form_named("avx3"), std::nullopt);
}

TEST(TranslateBytes, UsesTheLoadedTableInEveryLength)
{
    ScopedTempDir dir;
    for (const Table& table : {scrambled_table(), upper_table()}) {
        std::string text;
        for (size_t i = 0; i < 256; ++i)
            text += std::to_string(i) + " " + std::to_string(table[i]) + "\r\n";
        write_file(dir.file("s.cod"), text);
        ASSERT_TRUE(load_code_table(dir.file("s.cod")));
        for (size_t length : {0u, 1u, 63u, 64u, 65u, 200u, 1000u}) {
            std::string data(length, '\0'), want(length, '\0');
            for (size_t i = 0; i < length; ++i) {
                data[i] = static_cast<char>(i * 13);
                want[i] = static_cast<char>(table[i * 13 % 256]);
            }
            const bool changes = data != want;
            EXPECT_EQ(translate_bytes(reinterpret_cast<unsigned char*>(data.data()), length), changes);
            EXPECT_BYTES(want, data);
        }
    }
}

TEST(TranslateBytes, InAForcedForm)
{
    ScopedTempDir dir;
    write_file(dir.file("u.cod"), "$B5 $C0\r\n");
    ASSERT_TRUE(load_code_table(dir.file("u.cod")));
    for (TranslateForm form : available_translate_forms(code_table().data())) {
        SCOPED_TRACE(std::string(translate_form_name(form)));
        use_translate_form(form);
        std::string data(100, 'a');
        EXPECT_FALSE(translate_bytes(reinterpret_cast<unsigned char*>(data.data()), data.size()));
        data[77] = '\xB5';
        EXPECT_TRUE(translate_bytes(reinterpret_cast<unsigned char*>(data.data()), data.size()));
        EXPECT_BYTES(std::string(77, 'a') + "\xC0" + std::string(22, 'a'), data);
    }
    use_translate_form(std::nullopt);
}
