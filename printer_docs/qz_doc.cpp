// qz_doc: looks a printer up in its description file, echoes its record and
// writes its document from the template qz.doc.
#include "console_text.h"
#include "document_file.h"
#include "document_template.h"
#include "dos_text.h"
#include "exit_status.h"
#include "file_names.h"
#include "printer_description.h"
#include "program_locale.h"
#include "standard_options.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr std::string_view usage_line = " PROGRAMOS RAKTAI: QZ_DOC.exe QZ_NAME1 drv:\\QZ_NAME2";
// --help speaks of this system's names.
constexpr std::string_view help_usage_line = "Usage: qz_doc printer_name [output]";
constexpr std::string_view help_lines =
    "Writes the document of a printer from the template qz.doc in the current\n"
    "folder into output.DOC (by default the printer's name in capitals, .DOC).\n"
    "  printer_name  looked up, ignoring case, in qz_doc.INI: beside this\n"
    "                program, else in ~/.config/lt_office_utilities/, else in\n"
    "                /etc/lt_office_utilities/\n"
    "  output        the document's path without .DOC: docs/lq gives docs/lq.DOC;\n"
    "                an existing folder (or a name ending in /) gets the document\n"
    "                under the printer's name: docs gives docs/LASER1.DOC\n"
    "Messages and the echo are in CP773 (LT_DOS_CODEPAGE names another),\n"
    "shown in the terminal's character set.\n"
    "See qz_doc(1) and qz_doc(5).\n";

// Ends the program's console output. Each message ends its line, so the
// shell's prompt starts on a line of its own; the echo of a record always
// ends with a line end.
int end_run(std::FILE* console, int status)
{
    if (!close_console_text(console, stdout))
        return exit_failure;
    return status;
}

// An output name that would make a hidden ".DOC" or a file named with a
// wildcard is a mistake, not a document name.
bool is_usable_output(std::string_view name)
{
    const std::string last = last_component(name);
    return !last.empty() && last.find_first_of("*?") == std::string::npos;
}

// The line that follows the generation error: why the document was not
// written, where the user can mend it. Text in CP773, as every message.
std::string failure_reason(DocumentFailure failure, const std::string& output_name)
{
    const std::string folder = directory_part(output_name);
    switch (failure) {
    case DocumentFailure::no_template:
        return " \xF6iame aplanke n\xF3ra \xF7" "ablono " + std::string(template_file_name) + ".\n";
    case DocumentFailure::template_not_readable:
        return " Neleid\xFDiama skaityti \xF7" "ablono " + std::string(template_file_name) + ".\n";
    case DocumentFailure::no_folder:
        return " N\xF3ra aplanko " + folder + ".\n";
    case DocumentFailure::folder_not_writable:
        return " Neleid\xFDiama ra\xF7yti \xF5 " + (folder.empty() ? std::string("\xF7\xF5 aplank\xDD")
                                                                      : "aplank\xDD " + folder) + ".\n";
    case DocumentFailure::none:
    case DocumentFailure::not_written:
        break;
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    // A document that grows past the file size limit then fails its write
    // and is reported, instead of the program being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    set_up_program_locale(LC_CTYPE, Language::lithuanian);
    if (auto answered = answer_standard_option(argc, argv, "qz_doc", help_usage_line, help_lines))
        return *answered;
    std::FILE* console = open_console_text(stdout);
    // More than two arguments are a mistake (an output name with a blank
    // not quoted, or one the shell expanded), never silently cut short.
    // An output that names a folder (an existing one, or any name that
    // ends in '/') is that folder, as for cp: the document is written
    // into it under the printer's name.
    const std::string output = argc > 2 ? folder_as_named(argv[2]) : "";
    const bool into_folder = output.ends_with('/');
    if (argc < 2 || argc > 3 || (argc > 2 && !into_folder && !is_usable_output(output))) {
        write_text(console, "\n" + std::string(usage_line) + "\n");
        return end_run(console, exit_failure);
    }

    const std::vector<std::string> places =
        printer_file_places(own_program_path(argv[0]), std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"));
    TextReader file;
    const std::optional<std::string> printer_file = open_printer_file(places, file);
    if (!printer_file) {
        write_text(console, "\n Nesurastas " + places.front() + " failas.\n");
        return end_run(console, exit_failure);
    }

    std::string printer_name = argv[1];
    std::optional<PrinterRecord> record = find_printer(file, printer_name, console);
    if (!record) {
        write_text(console, "\n Spausdintuvas " + printer_name + "  " + *printer_file + "  faile nerastas.\n");
        return end_run(console, exit_failure);
    }

    const std::string output_base = argc <= 2 ? record->name : into_folder ? output + record->name : output;
    const LeftoversFound leftovers =
        name_too_long(output_base + ".DOC") ? LeftoversFound{} : clear_document_leftovers(output_base + ".DOC");
    if (leftovers.what == Leftovers::removed)
        write_text(console, "\n Pasalinta nebaigta " + output_base + ".DOC kopija.\n");
    if (leftovers.what == Leftovers::busy || leftovers.what == Leftovers::foreign
        || leftovers.what == Leftovers::newer) {
        const std::string words = leftovers.what == Leftovers::busy ? "uzimtas kitos programos" : leftovers.words;
        write_text(console, "\n " + output_base + ".DOC - " + words + ".\n");
        return end_run(console, exit_failure);
    }
    if (DocumentResult written = fill_template(*record, output_base + ".DOC"); !written) {
        write_text(console, "\n Klaida generuojant " + output_base + ".DOC fail\xDD" ".\n"
                                + failure_reason(written.failure, output_base + ".DOC"));
        return end_run(console, exit_failure);
    }
    // The echo is the user's record of the printer: when standard output
    // could not take all of it, the run did not do its whole job.
    return end_run(console, exit_success);
}
