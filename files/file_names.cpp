/*
 * Splits and extends path names as plain text, and looks up directory entries with ASCII letter
 * case ignored. The case-blind lookups share one static cache of folder listings, checked against
 * the folder's stat data at each use. An exact name is tried before the cache is consulted when a
 * single existing file is wanted. Apart from these, it compares files by identity and finds the
 * path of the running program.
 */
#include "file_names.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

bool exists(const std::string& name)
{
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
    // existing.
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

// The entries of each folder a run looks into, read once and kept while
// the folder is as it was: a folder of many files is then not read again
// for each file's companions. A folder's change time moves with every
// entry added, removed or renamed in it.
// Its names by their letters in one case, for a lookup that ignores case.
struct FolderListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    // Lower-case name to the name as stored; Data.dbf and DATA.DBF both sit under "data.dbf",
    // hence a multimap.
    std::multimap<std::string, std::string> names;
};

std::string in_lower_case(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower;
}

// The pointer stays valid as the map grows, but a later call for the same path may replace the
// listing behind it. Null when the folder cannot be examined or opened.
const FolderListing* folder_entries(const std::string& dir)
{
    static std::map<std::string, FolderListing> listings;
    const std::string path = dir.empty() ? "." : dir;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return nullptr;
    FolderListing& listing = listings[path];
    // The key is only the path text: after a chdir "." is another folder, which device and inode
    // reveal.
    if (listing.device == st.st_dev && listing.inode == st.st_ino && listing.changed.tv_sec == st.st_ctim.tv_sec
        && listing.changed.tv_nsec == st.st_ctim.tv_nsec)
        return &listing;
    DIR* d = opendir(path.c_str());
    if (!d)
        return nullptr;
    // The change time was taken before reading, so an entry added during the read makes the stamp
    // out of date and the next call reads again.
    listing = FolderListing{st.st_dev, st.st_ino, st.st_ctim, {}};
    while (dirent* e = readdir(d))
        listing.names.emplace(in_lower_case(e->d_name), e->d_name);
    closedir(d);
    return &listing;
}

} // namespace

std::string directory_part(std::string_view name)
{
    auto slash = name.rfind('/');
    // The '/' stays, so directory part plus last component gives the name back: "a/b.dbf" is "a/"
    // and "b.dbf".
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
}

std::string last_component(std::string_view name)
{
    auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string folder_as_named(std::string_view name)
{
    std::string named(name);
    struct stat st;
    if (!named.empty() && named.back() != '/' && stat(named.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        named += '/';
    return named;
}

bool has_extension(std::string_view name)
{
    auto slash = name.rfind('/');
    // A leading '.' counts too: ".hidden" has an extension here, while "../data" is searched from
    // "data" on and has none.
    return name.find('.', slash == std::string_view::npos ? 0 : slash + 1) != std::string_view::npos;
}

std::string with_default_extension(std::string_view name, std::string_view extension)
{
    std::string result(name);
    if (!has_extension(name))
        result += extension;
    return result;
}

std::string without_extension(std::string_view name)
{
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    // In "sub.d/file" the '.' at 3 lies before the '/' at 5, so nothing is cut; "a.b.dbf" becomes
    // "a.b".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        name = name.substr(0, dot);
    return std::string(name);
}

bool name_too_long(std::string_view name)
{
    // PATH_MAX includes the terminating null byte, NAME_MAX does not: hence >= here and > below.
    if (name.size() >= PATH_MAX)
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (end - start > NAME_MAX)
            return true;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> entries_ignoring_case(const std::string& name)
{
    std::vector<std::string> found;
    const std::string dir = directory_part(name);
    const std::string wanted = last_component(name);
    if (wanted.empty() || name_too_long(name))
        return found;
    const FolderListing* listing = folder_entries(dir);
    if (!listing)
        return found;
    const auto [first, last] = listing->names.equal_range(in_lower_case(wanted));
    for (auto entry = first; entry != last; ++entry)
        found.push_back(dir + entry->second);
    // Equal keys come in the order readdir gave them; find_existing_file relies on the sort when
    // it takes the first.
    std::sort(found.begin(), found.end());
    return found;
}

bool any_existing_file(const std::string& base, std::initializer_list<std::string_view> extensions)
{
    const std::string dir = directory_part(base);
    const FolderListing* listing = nullptr;
    for (std::string_view ext : extensions) {
        const std::string name = base + std::string(ext);
        const std::string wanted = last_component(name);
        // Only this extension is passed over; a shorter one may still fit the limit.
        if (wanted.empty() || name_too_long(name))
            continue;
        // The folder is read at the first usable name; if that fails, no other extension could be
        // found either.
        if (!listing && !(listing = folder_entries(dir)))
            return false;
        if (listing->names.contains(in_lower_case(wanted)))
            return true;
    }
    return false;
}

std::optional<std::string> find_existing_file(const std::string& name)
{
    if (name.empty() || name_too_long(name))
        return std::nullopt;
    // The exact name wins over variants that sort earlier: with DATA.DBF and Data.dbf present,
    // "Data.dbf" gives itself, "data.dbf" gives DATA.DBF.
    if (exists(name))
        return name;
    const std::vector<std::string> found = entries_ignoring_case(name);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    // stat follows links, so a link and its target are the same file; if either name is missing
    // the answer is false.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string own_program_path(const char* argv0)
{
    if (char* resolved = realpath("/proc/self/exe", nullptr)) {
        std::string path(resolved);
        // realpath allocates the buffer when given a null one, and the caller must free it.
        free(resolved);
        return path;
    }
    std::string word = argv0 ? argv0 : "";
    if (word.find('/') != std::string::npos || word.empty())
        return word;
    const char* path_env = getenv("PATH");
    std::string_view dirs = path_env ? path_env : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string_view::npos)
            end = dirs.size();
        std::string dir(dirs.substr(start, end - start));
        // An empty PATH element means the current directory: ":/bin" tries "./prog", then
        // "/bin/prog". An unset PATH runs the loop once, with "./prog".
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return word;
}
