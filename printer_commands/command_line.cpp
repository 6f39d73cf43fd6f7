#include "command_line.h"

#include "command_file.h"

std::string command_file_name(std::string_view argument)
{
    std::string name(argument);
    if (name.find('.') == std::string::npos)
        name += ".KLM";
    return name;
}

std::uint8_t port_number_from_argument(std::string_view argument)
{
    const std::string upper = upper_case_437(argument);
    const auto lpt = upper.find("LPT");
    if (lpt == std::string::npos || lpt + 3 >= upper.size())
        return default_port_number;
    const char digit = upper[lpt + 3];
    return (digit >= '0' && digit <= '9') ? static_cast<std::uint8_t>(digit - '0') : default_port_number;
}

std::string make_menu_header(std::string_view caption, std::uint8_t port_number)
{
    std::string header(caption);
    header += " on LPT";
    header += static_cast<char>('0' + port_number);
    header += ' ';
    return header.substr(0, max_menu_header_bytes);
}
