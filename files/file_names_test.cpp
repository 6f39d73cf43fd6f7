/*
 * Exercises the file name helpers on two kinds of ground. Splitting, extension and length cases
 * are pure string work, so their names need not exist; lookup and same-file cases first create
 * entries in a temporary directory and then ask about them.
 */
#include "file_names.h"

#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

TEST(FileNames, SplitsAtTheLastSlash)
{
    struct Case { const char* name; const char* dir; const char* last; } cases[] = {
        {"a.dbf", "", "a.dbf"},
        {"d/a.dbf", "d/", "a.dbf"},
        {"/x/y/", "/x/y/", ""},
        {"c:\\dos\\a.dbf", "", "c:\\dos\\a.dbf"}, // '\' and ':' are name characters
        {"../d.x/a", "../d.x/", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(directory_part(c.name), c.dir);
        EXPECT_EQ(last_component(c.name), c.last);
    }
}

TEST(FileNames, ExtensionsLookAtTheLastComponentOnly)
{
    // "DATA." counts as having an extension because its '.' is enough, so nothing is appended, yet
    // removing the extension drops that point. "sub.d/" has an empty last component and becomes
    // "sub.d/.DBF".
    struct Case { const char* name; bool has; const char* with; const char* without; } cases[] = {
        {"DATA", false, "DATA.DBF", "DATA"},
        {"DATA.", true, "DATA.", "DATA"},
        {"LT.TXT", true, "LT.TXT", "LT"},
        {"../DATA", false, "../DATA.DBF", "../DATA"},
        {"./ZMONES", false, "./ZMONES.DBF", "./ZMONES"},
        {"sub.d/", false, "sub.d/.DBF", "sub.d/"},
        {"../src/*", false, "../src/*.DBF", "../src/*"},
        {"/opt/qz.v2/QZ_DOC.EXE", true, "/opt/qz.v2/QZ_DOC.EXE", "/opt/qz.v2/QZ_DOC"},
        {"qz.doc.bin", true, "qz.doc.bin", "qz.doc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_extension(c.name), c.has);
        EXPECT_EQ(with_default_extension(c.name, ".DBF"), c.with);
        EXPECT_EQ(without_extension(c.name), c.without);
    }
}

TEST(FileNames, FindsAnExistingFileIgnoringCase)
{
    ScopedTempDir dir;
    write_file(dir.file("Lt.cod"), "");
    write_file(dir.file("LT.COD"), "");
    write_file(dir.file("other.cod"), "");
    // Exact name first; otherwise the first case-insensitive match in byte order.
    EXPECT_EQ(find_existing_file(dir.file("Lt.cod")), dir.file("Lt.cod"));
    // 'T' (0x54) sorts before 't' (0x74), so LT.COD wins over Lt.cod although both match.
    EXPECT_EQ(find_existing_file(dir.file("lt.cod")), dir.file("LT.COD"));
    EXPECT_EQ(find_existing_file(dir.file("OTHER.COD")), dir.file("other.cod"));
    EXPECT_EQ(find_existing_file(dir.file("none.cod")), std::nullopt);
    EXPECT_EQ(find_existing_file(dir.file("missing/lt.cod")), std::nullopt);
}

TEST(FileNames, RefusesNamesLongerThanTheSystemAllows)
{
    EXPECT_FALSE(name_too_long("short/name.dbf"));
    EXPECT_TRUE(name_too_long(std::string(300, 'a')));
    // The whole name is just 260 characters, so here the 256-character component alone exceeds the
    // limit: NAME_MAX is 255 on Linux.
    EXPECT_TRUE(name_too_long("d/" + std::string(256, 'a') + "/x"));
    EXPECT_TRUE(name_too_long(std::string(5000, '/')));
}

TEST(FileNames, TellsTheSameFileUnderTwoNames)
{
    ScopedTempDir dir;
    write_file(dir.file("a.dbf"), "x");
    // Same content as a.dbf, so the false expected below shows that identity, not content, is
    // compared.
    write_file(dir.file("b.dbf"), "x");
    ASSERT_EQ(link(dir.file("a.dbf").c_str(), dir.file("hard.dbf").c_str()), 0);
    // A relative link target is resolved from the link's own directory, so this works whatever the
    // current one is.
    ASSERT_EQ(symlink("a.dbf", dir.file("soft.dbf").c_str()), 0);
    EXPECT_TRUE(same_file(dir.file("a.dbf"), dir.file("hard.dbf")));
    EXPECT_TRUE(same_file(dir.file("a.dbf"), dir.file("soft.dbf")));
    EXPECT_TRUE(same_file(dir.file("a.dbf"), dir.path() + "/./a.dbf"));
    EXPECT_FALSE(same_file(dir.file("a.dbf"), dir.file("b.dbf")));
    EXPECT_FALSE(same_file(dir.file("a.dbf"), dir.file("none.dbf")));
}

TEST(FileNames, OwnProgramPathIsTheRunningBinary)
{
    char buf[4096];
    // readlink adds no terminating zero, hence the string built from n below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(own_program_path("ignored"), std::string(buf, static_cast<size_t>(n)));
}
