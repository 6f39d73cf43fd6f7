// The directory search: the regular files that a pattern with '*' and '?' in
// its last component names, in ascending byte order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// True when name matches pattern: '*' any run (also none), '?' one
/// character, letters compared ignoring ASCII case. A pattern ending in ".*"
/// also matches names without a '.'.
bool wildcard_match(std::string_view pattern, std::string_view name);

/// The names (as the directory stores them, without the directory part) of
/// the regular files, after following symbolic links, that the last component
/// of pattern matches in the directory part of pattern. Names that begin with
/// '.' are left out. A pattern without wildcards yields the file of exactly
/// that name when such an entry exists (a hidden file too); otherwise every
/// regular file whose name equals it ignoring ASCII case: more than one is an
/// ambiguous name, for the caller to refuse. Empty when nothing matches or
/// the directory cannot be read.
std::vector<std::string> search_directory(const std::string& pattern);
