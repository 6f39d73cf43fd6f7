/*
 * Checks that a conversion can be reused after failures and that one that never opened refuses
 * work. Both directions between UTF-8 and CP1257 share one table, and a preset output string shows
 * whether a failed call touched it.
 */
#include "iconv_conversion.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(IconvConversion, ConvertsEachTextAloneOrTellsWhyNot)
{
    // One conversion serves every case in turn: each starts afresh, so a
    // failure leaves nothing behind for the next.
    IconvConversion to_utf8("UTF-8", "CP1257");
    ASSERT_TRUE(to_utf8.ok());
    IconvConversion to_cp1257("CP1257", "UTF-8");
    ASSERT_TRUE(to_cp1257.ok());
    struct Case { IconvConversion* conversion; std::string input; bool converted; std::string output; int error; };
    // Order matters in this table: the lone "\xC4" comes right before the complete "\xC4\x85", so
    // a half character kept from the failed call would spoil the next result.
    const Case cases[] = {
        {&to_utf8, "\xE0", true, "\xC4\x85", 0},         // a with ogonek
        {&to_utf8, "A", true, "A", 0},
        {&to_utf8, "", true, "", 0},
        {&to_cp1257, "\xE2\x96\x91", false, "", EILSEQ},  // no shade in CP1257
        {&to_cp1257, "\xC4", false, "", EINVAL},          // half of a character
        {&to_cp1257, "\xC4\x85", true, "\xE0", 0},
    };
    for (const Case& c : cases) {
        std::string output = "before";
        errno = 0;
        EXPECT_EQ(c.conversion->convert(c.input, output), c.converted) << c.input;
        EXPECT_EQ(output, c.converted ? c.output : "before") << c.input;
        if (!c.converted) {
            EXPECT_EQ(errno, c.error) << c.input;
        }
    }
}

TEST(IconvConversion, UnknownNamesOpenNothing)
{
    struct Names { const char* to; const char* from; };
    for (const auto& [to, from] : {Names{"CP999", "UTF-8"}, Names{"UTF-8", "CP999"}, Names{"", "NO-SUCH"}}) {
        IconvConversion conversion(to, from);
        EXPECT_FALSE(conversion.ok()) << to << " " << from;
        std::string output = "before";
        // convert stops at its ok() check, before iconv is given the invalid descriptor.
        EXPECT_FALSE(conversion.convert("A", output));
        EXPECT_EQ(output, "before");
    }
}
