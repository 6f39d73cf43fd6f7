// The programs' locale: the one that LC_ALL, LC_* and LANG name, or, where
// that one is not installed, C.UTF-8, so that text is still shown in UTF-8
// rather than as '?' for every letter outside ASCII.
#pragma once

#include <optional>
#include <string>

/// Sets the locale of `category` (LC_ALL, LC_CTYPE) from the environment.
/// Where a variable names a locale that is not installed, C.UTF-8 is used
/// instead, and the name of the missing locale is given back for the
/// program's line that says so; nullopt otherwise.
std::optional<std::string> use_environment_locale(int category);

/// The language of a program's messages.
enum class Language { english, lithuanian };

/// The line that tells of a missing locale, in the program's language
/// (Lithuanian in ASCII), with its line end.
std::string missing_locale_line(const std::string& locale, Language language);

/// use_environment_locale, and the line written to standard error when the
/// locale named is missing: what every program calls once at its start.
void set_up_program_locale(int category, Language language);
