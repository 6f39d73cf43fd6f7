// DOS text files for qz_doc: opening an input found by its name ignoring
// letter case, and writing text with the DOS line end, CR LF.
#pragma once

#include "text_reader.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

/// Opens an existing text file for reading as open_text_input does (found
/// ignoring letter case, a folder counting as absent). Gives the name it was
/// found under, or nullopt when there is none or its first read fails.
std::optional<std::string> open_text_file(const std::string& name, TextReader& file);

/// Writes the text with every '\n' as CR LF; any other byte, a lone CR
/// included, as it is. False when a write fails.
bool write_text(std::FILE* out, std::string_view text);
