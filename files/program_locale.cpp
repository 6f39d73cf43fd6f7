/*
 * Sets the process locale from the environment, falling back to C.UTF-8 when that fails. Only
 * after setlocale has refused are the variables probed one by one, since its failure does not tell
 * which name was at fault. That name ends up in a line on standard error.
 */
#include "program_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include <iterator>
#include <string_view>

namespace {

// The locale that the environment names for `category` and that is not
// installed: LC_ALL when it is set, else the category's own variables, else
// LANG; nullopt when none names a missing one.
std::optional<std::string> missing_locale_of(int category)
{
    const auto missing = [](const char* variable) -> std::optional<std::string> {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            return std::nullopt;
        // The probe builds a separate locale object, so the process locale stays as it is.
        if (locale_t probe = newlocale(LC_ALL_MASK, value, nullptr)) {
            freelocale(probe);
            return std::nullopt;
        }
        return std::string(value);
    };
    if (const char* all = std::getenv("LC_ALL"); all && *all)
        return missing("LC_ALL");
    const char* const every[] = {"LC_CTYPE", "LC_MESSAGES", "LC_COLLATE", "LC_NUMERIC", "LC_TIME", "LC_MONETARY"};
    for (const char* variable : every) {
        // With LC_CTYPE asked for, a missing LC_TIME is passed over: it cannot have made that
        // setlocale fail.
        if (category != LC_ALL && std::string_view(variable) != "LC_CTYPE")
            continue;
        if (auto name = missing(variable))
            return name;
    }
    return missing("LANG");
}

} // namespace

std::optional<std::string> use_environment_locale(int category)
{
    if (std::setlocale(category, ""))
        return std::nullopt;
    const std::optional<std::string> missing = missing_locale_of(category);
    // A failed setlocale changes nothing, so plain C is tried last.
    if (!std::setlocale(category, "C.UTF-8"))
        std::setlocale(category, "C");
    // Even when no probe finds a missing name, the refusal is still reported, in general words.
    return missing ? *missing : std::string("(named in LANG or LC_*)");
}

std::string missing_locale_line(const std::string& locale, Language language)
{
    if (language == Language::english)
        return "The locale " + locale + " is not installed: the C.UTF-8 locale is used instead.\n";
    return "Lokale " + locale + " neidiegta: naudojama C.UTF-8.\n";
}

void set_up_program_locale(int category, Language language)
{
    if (const std::optional<std::string> missing = use_environment_locale(category))
        std::fputs(missing_locale_line(*missing, language).c_str(), stderr);
}
