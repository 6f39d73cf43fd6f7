/*
 * Turns the arguments into a command file name and a port, and the port with the caption into the
 * menu header. port_from_argument fills in device just for a path or a socket address. port_label
 * goes by that: an empty device means LPT and the digit.
 */
#include "command_line.h"

#include "command_file.h"
#include "file_names.h"
#include "printer_port.h"

std::string command_file_name(std::string_view argument)
{
    return with_default_extension(argument, ".KLM");
}

std::optional<PortChoice> port_from_argument(std::string_view argument)
{
    // Has to come before the test for '/', which an address holds as well and which would let a
    // malformed one through as a device path.
    if (argument.starts_with(socket_prefix))
        return parse_socket_address(argument) ? std::optional(PortChoice{default_port_number, std::string(argument)})
                                              : std::nullopt;
    if (argument.find('/') != std::string_view::npos)
        return PortChoice{default_port_number, std::string(argument)};
    const std::string upper = upper_case_437(argument);
    // PRN is DOS's own name of the first printer port.
    if (upper == "PRN")
        return PortChoice{default_port_number, {}};
    const auto lpt = upper.find("LPT");
    if (lpt == std::string::npos || lpt + 3 >= upper.size())
        return std::nullopt;
    const char digit = upper[lpt + 3];
    if (digit < '0' || digit > '9')
        return std::nullopt;
    return PortChoice{static_cast<std::uint8_t>(digit - '0'), {}};
}

std::string port_label(const PortChoice& port)
{
    return port.device.empty() ? "LPT" + std::string(1, static_cast<char>('0' + port.number)) : port.device;
}

WindowHeader make_menu_header(std::string_view caption, const PortChoice& port)
{
    const std::string data = (std::string(caption) + " on ").substr(0, max_menu_header_bytes);
    // data is at most 255 bytes, so the subtraction cannot wrap.
    const std::string system = (port_label(port) + " ").substr(0, max_menu_header_bytes - data.size());
    return WindowHeader(data, system);
}
