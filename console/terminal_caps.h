// What the terminal on standard output can do, from its terminfo entry.
#pragma once

#include <string>

/// The sequence that clears to the end of the line (terminfo "el") when
/// standard output is a terminal that has one; empty otherwise.
std::string clear_to_line_end_sequence();
