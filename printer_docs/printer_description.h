// The printer description file beside the program: its name, and the lookup
// of one printer's record in it, echoed on the console as it is read.
#pragma once

#include "text_reader.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Bound of the body text and of the font text, line ends counted as one.
constexpr size_t max_text_chars = 1600;

/// One printer's record. Every line end read from the file is a '\n' here.
struct PrinterRecord {
    std::string name;         // the matched name line, upper case
    std::string description;  // the description line
    std::string body_text;    // whole lines, each with its line end
    std::string font_text;    // likewise; empty without a font marker line
};

/// The program's path with the extension of its last component removed:
/// the description file's name before ".INI" is appended.
std::string printer_file_stem(std::string_view program_path);

/// The places of the description file, in the order they are looked in:
/// beside the program (its path's stem and ".INI"), then qz_doc.INI in
/// lt_office_utilities/ of $XDG_CONFIG_HOME (by default ~/.config), then
/// /etc/lt_office_utilities/qz_doc.INI. `home` and `config_home` are the
/// values of HOME and XDG_CONFIG_HOME (nullptr when unset).
std::vector<std::string> printer_file_places(std::string_view program_path, const char* home,
                                             const char* config_home);

/// Opens the first of the places that holds a readable file (found ignoring
/// letter case; a folder counts as absent) into file and gives its name as
/// formed. nullopt when none does.
std::optional<std::string> open_printer_file(const std::vector<std::string>& places, TextReader& file);

/// Looks the printer up, upper-casing printer_name in place, and writes the
/// matching record to console as it reads it. Gives the first matching
/// record that is complete and fits; closes the file in every case.
std::optional<PrinterRecord> find_printer(TextReader& file, std::string& printer_name,
                                          std::FILE* console);
