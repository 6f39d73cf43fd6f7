/*
 * Checks wildcard_match by itself on pairs of pattern and name, then search_directory on real
 * entries in a temporary directory. The directory tests create entries first and compare whole
 * result vectors, so a missing, surplus or misplaced name fails them alike. Between them they take
 * both paths of the search: the directory scan for patterns and the exact or case-blind lookup for
 * plain names.
 */
#include "dir_search.h"

#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

TEST(DirSearch, MatchesWildcardsIgnoringCase)
{
    // "a*.*" matches "abc" only on the second try, as "a*", once its trailing ".*" is dropped;
    // "*." has no such ending, so its '.' must be in the name.
    struct Case { const char* pattern; const char* name; bool match; } cases[] = {
        {"*.DBF", "a.dbf", true},
        {"*.DBF", "A.DBF", true},
        {"*.DBF", "a.dbfx", false},
        {"?.dbf", "ab.dbf", false},
        {"??.dbf", "ab.dbf", true},
        {"*", "", true},
        {"*", "anything.at.all", true},
        {"*.*", "noext", true},       // DOS: *.* matches every file
        {"*.*", "a.b", true},
        {"a*.*", "abc", true},
        {"a*.*", "bc", false},
        {"*.", "noext", false},
        {"new*.dbf", "NEW1.DBF", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyyd", false},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"\xC0*", "\xC0x", true},     // bytes outside ASCII compared as they are
        {"\xE0*", "\xC0x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match);
    }
}

TEST(DirSearch, YieldsRegularFilesInByteOrder)
{
    ScopedTempDir dir;
    for (const char* name : {"b.dbf", "A.DBF", "c.DbF", ".hidden.dbf", "x.txt", "a.dbf"})
        write_file(dir.file(name), "");
    mkdir(dir.file("sub.dbf").c_str(), 0755);
    mkfifo(dir.file("fifo.dbf").c_str(), 0644);
    // stat follows links: link.dbf leads to a regular file and is listed, dangling.dbf leads
    // nowhere and is left out.
    ASSERT_EQ(symlink("b.dbf", dir.file("link.dbf").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling.dbf").c_str()), 0);
    write_file(dir.file("ro.dbf"), "");
    chmod(dir.file("ro.dbf").c_str(), 0444);

    auto names = search_directory(dir.path() + "/*.dbf");
    // 'A' (65) sorts before 'a' (97), so A.DBF comes first whatever order readdir gave.
    std::vector<std::string> expected{"A.DBF", "a.dbf", "b.dbf", "c.DbF", "link.dbf", "ro.dbf"};
    EXPECT_EQ(names, expected);

    EXPECT_EQ(search_directory(dir.path() + "/*.none"), std::vector<std::string>{});
    EXPECT_EQ(search_directory(dir.path() + "/nodir/*.dbf"), std::vector<std::string>{});
    // The path ends in '/', so the last component is empty and the search returns before opening
    // the directory.
    EXPECT_EQ(search_directory(dir.path() + "/"), std::vector<std::string>{});
}

TEST(DirSearch, PlainNameIsFoundAsTypedOrIgnoringCase)
{
    ScopedTempDir dir;
    write_file(dir.file("Data.dbf"), "");
    write_file(dir.file("DATA.DBF"), "");
    EXPECT_EQ(search_directory(dir.file("Data.dbf")), std::vector<std::string>{"Data.dbf"});
    // Without the exact name, every variant: the name is ambiguous.
    EXPECT_EQ(search_directory(dir.file("data.dbf")), (std::vector<std::string>{"DATA.DBF", "Data.dbf"}));
    write_file(dir.file("Only.dbt"), "");
    EXPECT_EQ(search_directory(dir.file("ONLY.DBT")), std::vector<std::string>{"Only.dbt"});
    // A hidden file is found by its name, never by a pattern.
    write_file(dir.file(".hidden.dbf"), "");
    EXPECT_EQ(search_directory(dir.file(".hidden.dbf")), std::vector<std::string>{".hidden.dbf"});
    EXPECT_EQ(search_directory(dir.file(".HIDDEN.DBF")), std::vector<std::string>{".hidden.dbf"});
    EXPECT_EQ(search_directory(dir.file("*hidden.dbf")), std::vector<std::string>{});
    EXPECT_EQ(search_directory(dir.file("sub.dbf")), std::vector<std::string>{});
    mkdir(dir.file("sub.dbf").c_str(), 0755);
    // lstat finds the directory under the exact name, so the search ends empty without trying
    // letter-case variants.
    EXPECT_EQ(search_directory(dir.file("sub.dbf")), std::vector<std::string>{});
}

TEST(DirSearch, SearchesTheCurrentDirectoryWithoutADirectoryPart)
{
    ScopedTempDir dir;
    write_file(dir.file("here.doc"), "");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    auto names = search_directory("*.DOC");
    // The working directory belongs to the whole process, so it is put back before the names are
    // checked.
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(names, std::vector<std::string>{"here.doc"});
}
