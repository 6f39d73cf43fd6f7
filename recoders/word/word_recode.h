// timbel's per-file routine: recodes, in place, the text of a Word-for-DOS
// document, from the end of its 128-byte header to its end of text.
#pragma once

#include "driver.h"

#include <cstdint>

namespace word {

/// The end of text that is used: the header's, or the file size when the
/// header's lies beyond the file or before the text can begin.
std::int64_t effective_end_of_text(std::int32_t stored, std::int64_t file_size);

/// True when the document is recoded without the confirmation question:
/// bytes 0x31 0xBE and an end of text before the end of the file.
bool is_recognised(unsigned char byte0, unsigned char byte1, std::int64_t end_of_text,
                   std::int64_t file_size);

/// timbel's per-file routine: the question, the header check and the
/// recoding of an open document.
extern const FileRoutine routine;

/// The document's text, from its header's end to its end of text, in
/// lines: false on a read error.
bool each_text_value(const std::string& name, int fd, const TextValueTaker& take);

/// Recodes the document named `name` in place through the code table.
RecodeResult recode_file(const std::string& name);

} // namespace word
