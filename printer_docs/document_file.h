// The printer document written whole or not at all: under a temporary name
// beside the output, renamed onto the output name only when complete, so a
// failed write, an error or a signal leaves an existing document as it was.
#pragma once

#include <cstdio>
#include <string>

struct DocumentFile {
    std::FILE* stream = nullptr;
    std::string temporary;  // empty when the output is written directly
    std::string target;     // the file the output name stands for
};

/// Creates the document's temporary file (exclusively, with the permission
/// bits of the document it replaces, or as a new file gets them). An output
/// that exists but is no regular file (a device, a FIFO) is opened directly.
/// Until the document is finished or discarded, SIGINT, SIGTERM, SIGHUP and
/// SIGQUIT remove the temporary file before they end the program.
bool create_document(const std::string& output_name, DocumentFile& document);

/// Closes the document and renames it onto its output name. False, with the
/// temporary file removed, when a write or the rename failed.
bool finish_document(DocumentFile& document);

/// Closes and removes the temporary file.
void discard_document(DocumentFile& document);
