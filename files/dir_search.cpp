#include "dir_search.h"

#include "ascii_case.h"
#include "file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

bool match_from(std::string_view p, std::string_view n)
{
    // Iterative matcher with one backtrack point for the last '*': linear in
    // practice, and never exponential on patterns with many stars.
    size_t pi = 0, ni = 0;
    size_t star = std::string_view::npos, star_n = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            star_n = ni;
        } else if (pi < p.size() && (p[pi] == '?' || ascii_lower(p[pi]) == ascii_lower(n[ni]))) {
            ++pi;
            ++ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ni = ++star_n;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    if (match_from(pattern, name))
        return true;
    // On DOS "*.*" matches every file: a trailing ".*" may stand for nothing
    // when the name has no '.'.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*"
        && name.find('.') == std::string_view::npos)
        return match_from(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

std::vector<std::string> search_directory(const std::string& pattern)
{
    std::vector<std::string> names;
    std::string dir = directory_part(pattern);
    std::string last = last_component(pattern);
    if (last.empty() || name_too_long(pattern))
        return names;

    if (last.find_first_of("*?") == std::string::npos) {
        // A name typed out is the file of exactly that name, a hidden one
        // too; only without one do its letter-case variants count, and all
        // of them are given, so that more than one can be refused.
        struct stat st;
        if (lstat(pattern.c_str(), &st) == 0) {
            if (is_regular_file(pattern))
                names.push_back(last);
            return names;
        }
        for (const std::string& found : entries_ignoring_case(pattern))
            if (is_regular_file(found))
                names.push_back(last_component(found));
        return names;
    }

    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.empty() || name[0] == '.' || !wildcard_match(last, name))
            continue;
        if (is_regular_file(dir + std::string(name)))
            names.emplace_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
