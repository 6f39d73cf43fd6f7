// molven's command line: the printer command file's name, the printer port
// of the second argument, and the menu header.
#pragma once

#include "text_screen.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::string_view molven_title = "MOLVEN - printer commands from a .KLM file";
constexpr std::string_view molven_usage = "Usage: MOLVEN <printer_name[.KLM]> [LPTn]";
constexpr std::uint8_t default_port_number = 1;
constexpr std::size_t max_menu_header_bytes = 255;

/// The argument with ".KLM" appended when it holds no '.' anywhere.
std::string command_file_name(std::string_view argument);

/// The printer port that the second argument names.
struct PortChoice {
    std::uint8_t number = default_port_number; // LPTn's n, 0 to 9
    std::string device; // a device path or socket:// address as given; empty for LPTn
};

/// LPTn (the digit after the first "LPT" of the upper-cased argument, 0 to
/// 9), PRN (LPT1), a device path (the argument holds a '/'), or socket://HOST[:PORT];
/// nullopt for any other argument.
std::optional<PortChoice> port_from_argument(std::string_view argument);

/// The port as the user named it: "LPT" and its digit, or the device.
std::string port_label(const PortChoice& port);

/// The printer caption and " on " (text of the command file), then the
/// port's label and a blank (text from the system: a device path is shown
/// in the terminal's character set), cut at 255 bytes in all.
WindowHeader make_menu_header(std::string_view caption, const PortChoice& port);
