#include "reason_lines.h"

#include "console.h"
#include "file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The folder of a name as the user reads it: "DIR/", or "" for the current
// folder.
std::string folder_of(const std::string& name)
{
    return directory_part(name);
}

// The hint that follows a file the user may not change in place.
constexpr const char* copy_hint = ": nurodykite rezultato aplanka, pvz. out/";

} // namespace

void write_reason(const std::string& reason)
{
    if (!reason.empty())
        console_line(reason, LineText::with_names);
}

std::string output_reason(const std::string& output)
{
    const std::string folder = folder_of(output);
    const std::string path = folder.empty() ? "." : folder;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return " Nera aplanko " + folder + ".";
    if (access(path.c_str(), W_OK) == 0)
        return "";
    if (errno == EROFS)
        return " Aplankas " + (folder.empty() ? std::string("sis") : folder) + " yra tik skaitomame diske.";
    // An output file that may be written is written over even where the
    // folder takes no new file: then the file itself is what may not change.
    if (access(output.c_str(), F_OK) == 0)
        return " Neleidziama keisti failo " + output + ".";
    return " Neleidziama rasyti i " + (folder.empty() ? std::string("si aplanka") : "aplanka " + folder) + ".";
}

std::string open_reason(const std::string& name, bool for_change)
{
    if (access(name.c_str(), R_OK) != 0)
        return errno == EACCES ? " Neleidziama skaityti failo " + name + "." : "";
    if (!for_change || access(name.c_str(), W_OK) == 0)
        return "";
    if (errno == EROFS)
        return " Failas " + name + " yra tik skaitomame diske" + copy_hint;
    return " Neleidziama keisti failo " + name + copy_hint;
}

std::string input_reason(const std::string& argument)
{
    struct stat st;
    if (argument.empty() || stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    const std::string folder = argument.back() == '/' ? argument : argument + "/";
    return " " + folder + " yra aplankas: nurodykite jo failus, pvz. '" + folder + "*'";
}
