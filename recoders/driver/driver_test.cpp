/*
 * Checks the driver's pure name functions, from an outfile argument to the name of an output, with
 * tables of literal names, so no file is opened. The steps are tested apart: forming the pattern,
 * splitting a name, putting the input's parts into the pattern, and refusing wildcards that this
 * would leave in place. The tables share no state, so a row can be added alone.
 */
#include "driver.h"

#include "test_support.h"

TEST(Driver, FormsPatterns)
{
    struct Case { const char* outfile; const char* pattern; } cases[] = {
        {"out/", "out/*.DBF"},
        {"out", "out.DBF"},
        {"out.dir/", "out.dir/*.DBF"},  // only the last component's points count
        {"../out/", "../out/*.DBF"},
        {"./", "./*.DBF"},
        {"*.*", "*.*"},
        {"c:", "c:.DBF"},  // ':' is an ordinary name character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outfile);
        EXPECT_EQ(output_pattern(c.outfile, ".DBF"), c.pattern);
    }
}

TEST(Driver, SplitsNamesAtTheLastSlashAndTheFirstPoint)
{
    // The first '.' starts the extension even at the front, so ".hidden" has an empty name part.
    struct Case { const char* name; const char* dir; const char* base; const char* ext; } cases[] = {
        {"A.DBF", "", "A", ".DBF"},
        {"d/x.y/NAME", "d/x.y/", "NAME", ""},
        {"archive.tar.gz", "", "archive", ".tar.gz"},
        {"a_very_long_name_kept_whole.extension", "", "a_very_long_name_kept_whole", ".extension"},
        {"dir/", "dir/", "", ""},
        {".hidden", "", "", ".hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NameParts p = split_name(c.name);
        EXPECT_EQ(p.directory, c.dir);
        EXPECT_EQ(p.name, c.base);
        EXPECT_EQ(p.extension, c.ext);
    }
}

TEST(Driver, DerivesOutputNames)
{
    // The input's directory is dropped: "*.BAK" sends "d/NAME.DBF" to "NAME.BAK", outside d/.
    struct Case { const char* pattern; const char* input; const char* output; } cases[] = {
        {"*.BAK", "d/NAME.DBF", "NAME.BAK"},
        {"out/*.DBF", "NAME.DBF", "out/NAME.DBF"},
        {"*.*", "d/NAME.DBF", "NAME.DBF"},
        {"d/*.*", "d/NAME.DBF", "d/NAME.DBF"},
        {"NEW*.DBF", "A.DBF", "NEW*.DBF"},     // "*" among other characters stays
        {"ONE.DBF", "A.DBF", "ONE.DBF"},
        {"out.dir/*", "A.DBF", "out.dir/A"},  // no extension: the copies get none
        {"*.*", "NOEXT", "NOEXT"},
        {"x/*.dbf", "A.DBF", "x/A.dbf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.input);
        EXPECT_EQ(derive_output_name(c.pattern, c.input), c.output);
    }
}

TEST(Driver, UnderstandsOnlyTheWildcardsItDerives)
{
    // "A.*.*" splits into "A" and ".*.*", which is not exactly ".*", so it counts as unknown.
    struct Case { const char* pattern; bool unknown; } cases[] = {
        {"*.DBF", false}, {"*.*", false}, {"out/*.BAK", false}, {"ONE.DBF", false},
        {"d*r/*.DBF", false},  // a folder's '*' is an ordinary character
        {"new_*.DBF", true}, {"?.DBF", true}, {"*.D?F", true}, {"**.DBF", true}, {"A.*.*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(has_unknown_wildcard(c.pattern), c.unknown);
    }
    // Only the extension comes from the companion; "in/" and "OLD" are dropped.
    EXPECT_EQ(companion_output_name("out/NEW.DBF", "in/OLD.DBT"), "out/NEW.DBT");
}
