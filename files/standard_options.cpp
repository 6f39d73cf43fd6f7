/*
 * Builds the whole answer to --help or --version as one string, writes it to standard output and
 * turns the outcome into an exit status.
 */
#include "standard_options.h"

#include "exit_status.h"

#include <cstdio>
#include <string>

std::string_view suite_version()
{
    return SUITE_VERSION;
}

std::optional<int> answer_standard_option(int argc, char** argv, std::string_view name,
                                          std::string_view usage_line,
                                          std::string_view help_lines)
{
    if (argc < 2)
        return std::nullopt;
    const std::string_view option = argv[1];
    std::string text;
    if (option == "--help")
        text = std::string(usage_line) + "\n" + std::string(help_lines);
    else if (option == "--version")
        text = std::string(name) + " " + std::string(suite_version()) + "\n";
    else
        return std::nullopt;
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The flush stands first so that it runs even after a short write; buffered output may meet a
    // full disk only here.
    return std::fflush(stdout) == 0 && written ? exit_success : exit_failure;
}
