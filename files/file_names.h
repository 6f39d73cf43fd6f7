// File names on this system: DOS-style names kept whole, with lookup that
// ignores letter case when the exact name is absent.
#pragma once

#include "ascii_case.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The directory part of a name: everything up to and including its last '/'.
std::string directory_part(std::string_view name);

/// Everything after the directory part.
std::string last_component(std::string_view name);

/// True when the last component of the name holds a '.': the points of a
/// directory part ("./", "../", "sub.d/") never count.
bool has_extension(std::string_view name);

/// The name with `extension` (".DBF", ".KLM", ...) appended when its last
/// component holds no '.'.
std::string with_default_extension(std::string_view name, std::string_view extension);

/// The name without the extension of its last component (from that
/// component's last '.' on); the name itself when it has none.
std::string without_extension(std::string_view name);

/// True when the name, or one of its components, is longer than the system
/// allows (PATH_MAX, NAME_MAX); such a name is refused, never cut.
bool name_too_long(std::string_view name);

/// The name under which an existing entry can be opened: the name itself when
/// such an entry exists, otherwise the entry of the same directory that equals
/// it ignoring ASCII letter case (the first in byte order). nullopt when there
/// is neither.
std::optional<std::string> find_existing_file(const std::string& name);
/// Every entry of the name's directory that equals its last component
/// ignoring ASCII letter case, with the directory part, in byte order.
std::vector<std::string> entries_ignoring_case(const std::string& name);
/// True when an entry `base` + one of `extensions` exists in base's
/// directory, its letter case ignored: the folder is looked at once for
/// them all.
bool any_existing_file(const std::string& base, std::initializer_list<std::string_view> extensions);

/// An output name as cp takes it: a name of an existing folder (or of a link
/// to one) that does not end in '/' gets the '/' that makes it that folder;
/// every other name is given back as it is.
std::string folder_as_named(std::string_view name);

/// True when both names are one existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

/// The program's own full path: /proc/self/exe resolved, or, where that cannot
/// be read, argv0 (searched on PATH when it holds no '/').
std::string own_program_path(const char* argv0);

