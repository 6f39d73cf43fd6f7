/*
 * Checks that near misses of the two options yield no answer, and that the version consists of
 * three dotted numbers.
 */
#include "standard_options.h"

#include "test_support.h"

#include <regex>

TEST(StandardOptions, LeavesEveryOtherFirstArgumentAlone)
{
    for (const char* first : {"./--help", "-help", "--helpme", "--VERSION", "-v", "LT.COD", ""}) {
        SCOPED_TRACE(first);
        // argv elements are char*, so the texts need writable storage that outlives the call.
        char program[] = "prog";
        std::string argument = first;
        char* argv[] = {program, argument.data(), nullptr};
        EXPECT_EQ(answer_standard_option(2, argv, "prog", "Usage: prog", "help\n"), std::nullopt);
    }
    char program[] = "prog";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(answer_standard_option(1, argv, "prog", "Usage: prog", "help\n"), std::nullopt);
}

TEST(StandardOptions, TellsTheProjectVersion)
{
    // regex_match needs the whole string to fit: "1.2.3" passes, "1.2" does not.
    EXPECT_TRUE(std::regex_match(std::string(suite_version()), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
        << suite_version();
}
