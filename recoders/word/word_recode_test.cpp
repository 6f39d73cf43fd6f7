/*
 * Checks the two rules that settle where a document's text ends and whether it is recoded without
 * a question; both take plain numbers, so no document is opened.
 */
#include "word_recode.h"

#include "test_support.h"

TEST(WordRecode, EndOfTextRules)
{
    // Both limits are inclusive: 128, the first offset after the header, and 7168, the file size
    // itself, are used as stored.
    struct Case { std::int32_t stored; std::int64_t size; std::int64_t used; } cases[] = {
        {3150, 7168, 3150},
        {7168, 7168, 7168},
        {7169, 7168, 7168},   // beyond the file
        {127, 7168, 7168},    // before the text
        {128, 7168, 128},
        {-5, 7168, 7168},
        {INT32_MIN, 200, 200},
        {INT32_MAX, 200, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(word::effective_end_of_text(c.stored, c.size), c.used);
    }
}

TEST(WordRecode, RecognisesDocumentsByIdentificationAndEndOfText)
{
    EXPECT_TRUE(word::is_recognised(0x31, 0xBE, 3150, 7168));
    EXPECT_FALSE(word::is_recognised(0x31, 0xBE, 7168, 7168));  // text up to the end: formatting is missing
    EXPECT_FALSE(word::is_recognised(0x9B, 0xA5, 300, 7168));
    EXPECT_FALSE(word::is_recognised(0x31, 0xBF, 300, 7168));
}
