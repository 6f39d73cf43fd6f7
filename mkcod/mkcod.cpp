// mkcod: writes the code table from one single-byte code page to another on
// standard output, in the .COD format of sorvel and timbel.
#include "code_page_table.h"
#include "exit_status.h"
#include "program_locale.h"
#include "standard_options.h"

#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// print_usage hands data() of this view to a %s, so the view has to span a whole string literal:
// the literal's closing zero byte ends the output.
constexpr std::string_view usage = "Usage: mkcod [--translit | --strict] FROM TO";
// The lines of --help after the usage line.
constexpr std::string_view help_lines =
    "Writes the code table that recodes text of code page FROM into code page TO\n"
    "on standard output, for sorvel and timbel: mkcod CP773 CP1257 > LT.COD\n"
    "  FROM, TO     single-byte code pages as iconv names them (iconv -l)\n"
    "A character TO lacks is put on a byte FROM does not use, so the table\n"
    "loses nothing and mkcod TO FROM undoes it. Instead:\n"
    "  --translit   iconv's readable fallbacks, many bytes to one: no way back\n"
    "  --strict     no table when TO lacks a character of FROM\n"
    "See mkcod(1) and cod(5).\n";

int print_usage()
{
    std::fprintf(stderr, "%s\n", usage.data());
    return exit_failure;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answered = answer_standard_option(argc, argv, "mkcod", usage, help_lines))
        return *answered;
    // iconv transliterates by the tables of the user's locale.
    set_up_program_locale(LC_CTYPE, Language::english);
    // Index of FROM in argv: 1 without an option, 2 after one.
    int first = 1;
    Fallback fallback = Fallback::lossless;
    std::string made_by = "mkcod ";
    // An option counts in first place alone: in mkcod CP773 CP1257 --strict it stays an operand,
    // and three operands end in the usage line.
    if (argc > 1 && (std::string_view(argv[1]) == "--strict" || std::string_view(argv[1]) == "--translit")) {
        fallback = std::string_view(argv[1]) == "--strict" ? Fallback::refuse : Fallback::transliterate;
        made_by += std::string(argv[1]) + " ";
        ++first;
    }
    if (argc - first != 2)
        return print_usage();
    const std::string_view from = argv[first];
    const std::string_view to = argv[first + 1];
    // The command is put together again with single blanks: "mkcod CP773 CP1257" is the text
    // ready_tables_test.cpp looks for in that table.
    made_by += std::string(from) + " " + std::string(to);

    const auto entries = make_code_page_table(from, to, fallback);
    // make_code_page_table has already written its message when it gives nullopt, so just the exit
    // status is left to set.
    if (!entries)
        return exit_failure;
    const std::string text = format_code_page_table(*entries, from, to, made_by);
    // fwrite may leave the text in stdout's buffer, so a full disk can show up as late as fflush;
    // both must succeed before success is reported.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "mkcod: cannot write the code table\n");
        return exit_failure;
    }
    return exit_success;
}
