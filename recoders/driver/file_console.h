// What a recoder writes on the console line of the file in hand: the
// confirmation question and the percent display.
#pragma once

#include <cstdint>
#include <string_view>

/// Writes the question, waits for T, t, N or n (other keys are ignored), then
/// writes `backspaces` backspaces and clears to the end of the line. True for
/// T or t; the end of input counts as N.
bool ask_confirmation(std::string_view question, int backspaces);

/// Moves to column 1 and clears the line: what a declined file leaves.
void clear_file_line();

/// "   0%" and one backspace: the cursor rests on the '%'. The console line
/// is flushed here and whenever the value shown changes.
void begin_percent_display();
/// Three backspaces and the value right-aligned in three columns.
void update_percent_display(std::uint64_t value);
/// The bytes of `times` updates with one value, written in pieces of a few
/// kilobytes: a table of millions of records makes few console writes.
void repeat_percent_update(std::uint64_t value, std::uint64_t times);
/// Three backspaces, four blanks and a line end.
void end_percent_display();
