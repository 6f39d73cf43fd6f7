#include "ready_tables.h"

#include "test_support.h"

#include <unistd.h>

#include <filesystem>

TEST(ReadyTableLookup, FolderIsBesideTheProgramsBinFolder)
{
    EXPECT_EQ(ready_tables_folder("/usr/bin/sorvel"), "/usr/share/lt_office_utilities/code_tables");
    EXPECT_EQ(ready_tables_folder("/home/a/.local/bin/timbel"),
              "/home/a/.local/share/lt_office_utilities/code_tables");
}

// A bare name is the current folder's file when it holds one (ignoring
// case), else the installed table of that name; anything else stays.
TEST(ReadyTableLookup, BareNamesFallBackToTheInstalledTables)
{
    ScopedTempDir top;
    const std::string tables = top.file("share/lt_office_utilities/code_tables");
    std::filesystem::create_directories(tables);
    std::filesystem::create_directories(top.file("bin"));
    std::filesystem::create_directories(top.file("work"));
    write_file(tables + "/CP773_CP1257.COD", "");
    write_file(tables + "/LOCAL.COD", "");
    write_file(top.file("work/local.cod"), "");
    const std::string program = top.file("bin/sorvel");
    const auto here = std::filesystem::current_path();
    ASSERT_EQ(chdir(top.file("work").c_str()), 0);
    struct Case { const char* argument; std::string expected; } cases[] = {
        {"CP773_CP1257", tables + "/CP773_CP1257.COD"},
        {"cp773_cp1257.cod", tables + "/CP773_CP1257.COD"},  // found ignoring case
        {"LOCAL", "LOCAL"},                                  // the current folder's local.cod
        {"CP773_CP999", "CP773_CP999"},                      // in neither: the not-found message
        {"./CP773_CP1257", "./CP773_CP1257"},                // a path is taken as it stands
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(find_code_table(c.argument, program), c.expected);
    }
    std::filesystem::current_path(here);
}
