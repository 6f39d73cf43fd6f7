// The two options every program of the suite answers as its first argument:
// --help (a short usage text) and --version (the program name and version).
#pragma once

#include <optional>
#include <string_view>

/// The version of the suite, as the build gives it.
std::string_view suite_version();

/// When argv[1] is exactly "--help" or "--version", writes the usage line
/// and the help lines, or "name version" and a line end, on standard output
/// and returns the exit status (1 when the write failed); otherwise writes
/// nothing and returns nullopt, so every other first argument keeps its
/// meaning.
std::optional<int> answer_standard_option(int argc, char** argv, std::string_view name,
                                          std::string_view usage_line,
                                          std::string_view help_lines);
