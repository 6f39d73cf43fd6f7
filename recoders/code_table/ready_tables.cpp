/*
 * Resolves a table argument to a loadable path, trying the current folder before the installed
 * folder derived from the program's path.
 */
#include "ready_tables.h"

#include "code_table.h"
#include "file_names.h"

std::string ready_tables_folder(std::string_view program_path)
{
    // The program's folder, then the folder above it.
    std::string folder = directory_part(program_path);
    // Without its trailing slash, "/usr/bin/" yields "/usr/" on the next call instead of itself.
    if (!folder.empty())
        folder.pop_back();
    folder = directory_part(folder);
    return folder + "share/lt_office_utilities/code_tables";
}

std::string find_code_table(std::string_view argument, std::string_view program_path)
{
    const std::string name = code_table_name(argument);
    if (argument.empty() || argument.find('/') != std::string_view::npos || find_existing_file(name))
        return std::string(argument);
    const std::string ready = ready_tables_folder(program_path) + "/" + name;
    // The match can differ in case from the argument, so the found path is returned.
    if (auto found = find_existing_file(ready))
        return *found;
    return std::string(argument);
}
