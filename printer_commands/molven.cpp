// molven: sends named printer command sequences from a .KLM file, picked in
// a full-screen menu, to a parallel printer port.
#include "command_file.h"
#include "command_line.h"
#include "command_menu.h"
#include "console.h"
#include "printer_output.h"
#include "printer_port.h"
#include "program_locale.h"
#include "standard_options.h"
#include "text_reader.h"

#include <clocale>
#include <string>

namespace {

// The lines of --help after the usage line.
constexpr std::string_view help_lines =
    "Sends named printer command sequences from a .KLM file, picked in a\n"
    "full-screen menu, to a printer port.\n"
    "  printer_name  the printer command file; .KLM is appended to a name without '.'\n"
    "  LPTn          the port, LPT1 by default (PRN too): LPT1 to LPT4 are\n"
    "                /dev/lp0 to /dev/lp3 (/dev/usb/lp0 to /dev/usb/lp3 where\n"
    "                those do not exist), or the device or file that\n"
    "                MOLVEN_LPT1 to MOLVEN_LPT4 names; or a device path such as\n"
    "                /dev/usb/lp0; or socket://HOST[:PORT] for a network\n"
    "                printer's raw port (9100 by default)\n"
    "In the menu, F1 or ? lists the keys. LT_DOS_CODEPAGE names the code page\n"
    "of the entry names (CP437 by default).\n"
    "See molven(1) and klm(5).\n";

int print_usage()
{
    console_line(molven_usage);
    return exit_failure;
}

int run_molven(int argc, char** argv)
{
    console_line(molven_title);
    // A word more than the port is a mistake (an unquoted name the shell
    // split), never silently dropped.
    if (argc < 2 || argc > 3)
        return print_usage();
    const std::string file_name = command_file_name(argv[1]);
    const std::string not_kelmar_line = "File " + file_name + " - not KELMAR file";
    // The file may be a FIFO that never opens or never ends, or a device
    // such as /dev/zero: Ctrl-C gives it up, and no more than a command
    // file could ever hold is read.
    console_begin_endless_wait();
    TextReader in;
    if (!open_text_input(file_name, in)) {
        console_end_endless_wait();
        console_line("File " + file_name + " not found.", LineText::with_names);
        return exit_failure;
    }
    in.stop_when(console_break_requested);
    in.limit_size(max_command_file_bytes);
    const auto caption = read_header_line(in);
    if (!caption || in.failed()) {
        console_end_endless_wait();
        console_line(not_kelmar_line, LineText::with_names);
        return exit_failure;
    }
    const auto port = argc > 2 ? port_from_argument(argv[2]) : PortChoice{};
    if (!port)
        return print_usage();
    if (!port->device.empty())
        name_printer_device(port_index(port->number), port->device);
    const WindowHeader header = make_menu_header(*caption, *port);
    const auto table = read_command_entries(in, file_name);
    if (!table)
        console_line(table.failure(), LineText::with_names);
    console_end_endless_wait();
    if (!table)
        return exit_failure;
    in.close();
    if (const auto refused = run_command_menu(*table, header, port->number)) {
        console_line(refused->line);
        return exit_failure;
    }
    return exit_success;
}

} // namespace

int main(int argc, char** argv)
{
    // --help names the program as it is typed here, in lower case.
    const std::string help_usage = "Usage: molven" + std::string(molven_usage.substr(molven_usage.find(" <")));
    if (auto answered = answer_standard_option(argc, argv, "molven", help_usage, help_lines))
        return *answered;
    set_up_program_locale(LC_ALL, Language::english);
    console_open(KeyInput::line);
    console_exit(run_molven(argc, argv));
}
