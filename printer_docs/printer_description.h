// The printer description file beside the program: its name, and the lookup
// of one printer's record in it, echoed on the console as it is read.
#pragma once

#include "text_reader.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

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

/// Appends ".INI" to name (which then names the file in messages, whatever
/// happens) and opens that file into file. False when it cannot be opened.
bool open_printer_file(std::string& name, TextReader& file);

/// Turns "a" to "z" into capitals; every other byte stays.
void upper_case(std::string& text);

/// Looks the printer up, upper-casing printer_name in place, and writes the
/// matching record to console as it reads it. Gives the first matching
/// record that is complete and fits; closes the file in every case.
std::optional<PrinterRecord> find_printer(TextReader& file, std::string& printer_name,
                                          std::FILE* console);
