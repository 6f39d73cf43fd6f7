// qz_doc's console: its messages and the echo of the description file are
// text in the DOS code page. On a terminal they are shown in the terminal's
// character set, control bytes as visible escapes; a pipe or a file gets the
// bytes unchanged.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

/// The DOS code page of the console text: LT_DOS_CODEPAGE when it names a
/// single-byte code page iconv knows, otherwise CP773.
std::string dos_code_page();

/// What each byte of code page `dos` is shown as in character set `charset`:
/// the character, "?" where the character set has none, "^@".."^_" and "^?"
/// for control bytes (tab kept), "\xNN" for a byte without a character or a
/// C1 control. Bytes of an unusable code page or character set stay as they
/// are.
std::array<std::string, 256> terminal_forms(std::string_view dos, std::string_view charset);

/// The stream for the console text on `out`: when `out` is a terminal, one
/// that converts as above into the locale's character set (call setlocale
/// first), a CR LF pair kept as a line end and a lone CR shown as "^M";
/// otherwise `out` itself.
std::FILE* open_console_text(std::FILE* out);

/// Closes a converting stream and flushes `out`. False when any write to
/// `out` failed.
bool close_console_text(std::FILE* console, std::FILE* out);
