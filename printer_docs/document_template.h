// The printer document: the template "qz.doc" of the current directory
// copied line by line, its four placeholders filled from the printer record.
#pragma once

#include "printer_description.h"

#include <string>

inline constexpr const char* template_file_name = "qz.doc";

/// What one line of the template (its line end a '\n', when it has one)
/// gives in the document, line ends again as '\n'.
std::string fill_template_line(std::string line, const PrinterRecord& record);

/// Writes the printer document output_name from the template, whole or not
/// at all: the template is opened first, and the document is renamed onto
/// output_name only when complete, so after any failure an existing file of
/// that name is as it was. False when the template cannot be opened or read,
/// or the document cannot be created or written.
bool fill_template(const PrinterRecord& record, const std::string& output_name,
                   const std::string& template_name = template_file_name);
