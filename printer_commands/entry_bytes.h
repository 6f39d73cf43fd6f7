// How the bytes of a command entry are shown to the user: in a console line
// on a terminal (control bytes as caret escapes, code page 437 letters in
// the terminal's character set), and as the names and numbers of the bytes
// a pick sends.
#pragma once

#include <string>
#include <string_view>

/// The text for a console line: unchanged when standard output is not a
/// terminal; on a terminal, bytes 0 to 31 as ^@ to ^_, 127 as ^?, and bytes
/// from 128 the characters of code page 437 in the locale's character set
/// ('?' where it has none).
std::string console_text_of(std::string_view cp437);

/// The same for a terminal, whatever standard output is.
std::string terminal_text_of(std::string_view cp437);

/// The bytes by name, blank-separated: control bytes as ESC, CR, LF ...,
/// a blank as SP, printable ASCII as itself, bytes from 128 as their number.
std::string byte_names(std::string_view bytes);

/// The bytes as decimal numbers, blank-separated.
std::string byte_numbers(std::string_view bytes);
