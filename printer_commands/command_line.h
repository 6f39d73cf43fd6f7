// molven's command line: the printer command file's name, the port number
// from the LPTn argument, and the menu header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::string_view molven_title = "MOLVEN - printer commands from a .KLM file";
constexpr std::string_view molven_usage = "Usage: MOLVEN <printer_name[.KLM]> [LPTn]";
constexpr std::uint8_t default_port_number = 1;
constexpr std::size_t max_menu_header_bytes = 255;

/// The argument with ".KLM" appended when it holds no '.' anywhere.
std::string command_file_name(std::string_view argument);

/// The digit after the first "LPT" of the upper-cased argument, 0 to 9;
/// 1 when there is no such digit.
std::uint8_t port_number_from_argument(std::string_view argument);

/// The printer caption, " on LPT", the port's digit and a blank, cut at 255
/// bytes.
std::string make_menu_header(std::string_view caption, std::uint8_t port_number);
