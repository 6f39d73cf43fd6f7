// qz_doc: looks a printer up in the description file beside the program,
// echoes its record and writes its document from the template qz.doc.
#include "document_template.h"
#include "dos_text.h"
#include "file_names.h"
#include "printer_description.h"
#include "standard_options.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;

constexpr std::string_view usage_line = " PROGRAMOS RAKTAI: QZ_DOC.exe QZ_NAME1 drv:\\QZ_NAME2";
// The lines of --help after the usage line.
constexpr std::string_view help_lines =
    "Writes the document of printer QZ_NAME1 from the template qz.doc in the\n"
    "current folder into QZ_NAME2.DOC (default: the printer's name, .DOC).\n"
    "  QZ_NAME1   the printer, looked up in qz_doc.INI beside this program\n"
    "  QZ_NAME2   the document's path without .DOC; .DOC is always appended\n"
    "See qz_doc(1) and qz_doc(5).\n";

int print_usage()
{
    write_text(stdout, "\n" + std::string(usage_line));
    return exit_failure;
}

} // namespace

int main(int argc, char** argv)
{
    // A document that grows past the file size limit then fails its write
    // and is reported, instead of the program being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    if (auto answered = answer_standard_option(argc, argv, "qz_doc", usage_line, help_lines))
        return *answered;
    if (argc < 2)
        return print_usage();

    std::string printer_file = printer_file_stem(own_program_path(argv[0]));
    TextReader file;
    if (!open_printer_file(printer_file, file)) {
        write_text(stdout, "\n Nesurastas " + printer_file + " failas.");
        return exit_failure;
    }

    std::string printer_name = argv[1];
    std::optional<PrinterRecord> record = find_printer(file, printer_name, stdout);
    if (!record) {
        write_text(stdout, "\n Spausdintuvas " + printer_name + "  " + printer_file
                               + "  faile nerastas.");
        return exit_failure;
    }

    std::string output_base = argc > 2 ? argv[2] : record->name;
    if (!fill_template(*record, output_base + ".DOC")) {
        write_text(stdout, "\n Klaida generuojant " + output_base + ".DOC fail\xDD" ".");
        return exit_failure;
    }
    // The echo is the user's record of the printer: when standard output
    // could not take all of it, the run did not do its whole job.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return exit_failure;
    return exit_success;
}
