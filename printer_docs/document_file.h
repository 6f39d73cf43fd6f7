// The printer document written whole or not at all: under a temporary name
// beside the output, renamed onto the output name only when complete, so a
// failed write, an error or a signal leaves an existing document as it was.
#pragma once

#include "whole_output.h"

#include <cstdio>
#include <memory>
#include <string>

struct DocumentFile {
    std::FILE* stream = nullptr;
    OutputUnit temporary;                  // empty when written directly
    std::shared_ptr<const Folder> folder;  // of the file the output name stands for
    std::string target;                    // that file's name in its folder
};

/// Finishes or removes what a killed run left of the document `output_name`
/// (its temporary files): busy, foreign or newer when the document must be
/// left alone (another user's link as its name is foreign too).
LeftoversFound clear_document_leftovers(const std::string& output_name);

/// Creates the document's temporary file (exclusively, with the permission
/// bits of the document it replaces, or as a new file gets them). An output
/// that exists but is no regular file (a device, a FIFO) is opened directly.
/// Until the document is finished or discarded, every signal that ends the
/// program removes the temporary file first.
bool create_document(const std::string& output_name, DocumentFile& document);

/// Closes the document and renames it onto its output name. False, with the
/// temporary file removed, when a write or the rename failed.
bool finish_document(DocumentFile& document);

/// Closes and removes the temporary file.
void discard_document(DocumentFile& document);
