// The terminal as molven's full screen: ncurses with its panel library on
// the alternate screen, in raw mode, code page 437 bytes shown as the
// terminal's own characters, keys and mouse clicks as input events.
#pragma once

#include "failure.h"

#include <optional>

/// Checks that standard input and output are a terminal of at least 80
/// columns and 24 rows, then takes it over and routes the text screen and the
/// key source to it. On failure: the one console line that refuses it, for
/// the caller to write.
std::optional<Failure> open_full_screen();

/// Gives the terminal back as it was (also on the way out after a signal).
void close_full_screen();
