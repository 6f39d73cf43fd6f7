// The printer document: the template "qz.doc" of the current directory
// copied line by line, its four placeholders filled from the printer record.
#pragma once

#include "printer_description.h"

#include <string>

inline constexpr const char* template_file_name = "qz.doc";

/// What one line of the template (its line end a '\n', when it has one)
/// gives in the document, line ends again as '\n'.
std::string fill_template_line(std::string line, const PrinterRecord& record);

/// Why the printer document was not written, as far as the user can mend it.
enum class DocumentFailure {
    none,
    no_template,           // no template of that name (in any letter case) here
    template_not_readable, // the template is there, but this user may not read it
    no_folder,             // the document's folder does not exist
    folder_not_writable,   // this user may not create a file in that folder
    not_written,           // any other: a name too long, the template itself, a failed write
};

/// What fill_template gives: true when the document was written.
struct DocumentResult {
    DocumentFailure failure = DocumentFailure::none;
    explicit operator bool() const { return failure == DocumentFailure::none; }
};

/// Writes the printer document output_name from the template, whole or not
/// at all: the template is opened first, and the document is renamed onto
/// output_name only when complete, so after any failure an existing file of
/// that name is as it was. Fails when the template cannot be opened or read,
/// or the document cannot be created or written, and says why.
DocumentResult fill_template(const PrinterRecord& record, const std::string& output_name,
                             const std::string& template_name = template_file_name);
