/*
 * Finds a code table among the installed ones when the current folder lacks it, and words the hint
 * printed when neither has it. Both paths derive the same folder from the program's own path, so
 * the lookup and the hint agree on where tables live. The hint lists that folder afresh and ranks
 * its names by edit distance to the typed one. Nothing is cached between calls.
 */
#include "ready_tables.h"

#include "ascii_case.h"
#include "code_table.h"
#include "file_names.h"

#include <dirent.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// How many single-letter changes make one name the other.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    // One row of the distance table suffices: row[j] is the distance from the first i letters of a
    // to the first j of b. "CP77" against "CP773" gives 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Kept before row[j] is overwritten, as the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The bare names (without .COD) of the tables in a folder, in byte order.
std::vector<std::string> table_names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test leaves out a file called just ".COD", whose bare name would be empty.
        if (name.size() > 4 && to_ascii_upper(name.substr(name.size() - 4)) == ".COD")
            names.push_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
    // readdir promises no order; sorting keeps the hint the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// How many of the closest names the line offers.
constexpr std::size_t closest_offered = 3;

} // namespace

std::string ready_tables_folder(std::string_view program_path)
{
    // The program's folder, then the folder above it.
    std::string folder = directory_part(program_path);
    // pop_back on an empty string is undefined, hence the test. "/usr/bin/" becomes "/usr/bin",
    // whose directory part is "/usr/".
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
    if (auto found = find_existing_file(ready))
        return *found;
    return std::string(argument);
}

std::string missing_table_reason(std::string_view argument, std::string_view program_path)
{
    if (find_existing_file(code_table_name(argument)))
        return "";
    const std::string folder = ready_tables_folder(program_path);
    const std::vector<std::string> names = table_names(folder);
    if (names.empty())
        return " Paruostu kodavimo lenteliu aplanke " + folder + "/ nera.";
    // The extension is dropped because the listed names have none; otherwise "LT.COD" would stand
    // four edits from LT.
    const std::string typed = to_ascii_upper(without_extension(last_component(argument)));
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (const std::string& name : names)
        ranked.emplace_back(edit_distance(typed, to_ascii_upper(name)), name);
    // Stable, so names at equal distance stay in byte order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string line = " Paruostos lenteles yra aplanke " + folder + "/; artimiausios: " + ranked[0].second;
    for (std::size_t i = 1; i < std::min(closest_offered, ranked.size()); ++i)
        line += ", " + ranked[i].second;
    return line;
}
