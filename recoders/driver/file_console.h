// What a recoder writes on the console line of the file in hand: the file's
// names, the confirmation question and the percent display.
#pragma once

#include <cstdint>
#include <string_view>

/// Begins the line of a file with its name (control bytes escaped on a
/// terminal): what the question repeats on standard error.
void begin_file_line(std::string_view name);
/// Continues the line with more of its text ("->" and the output name).
void continue_file_line(std::string_view text);

/// Writes the question (on a terminal, the keys typed before it are dropped
/// first, so that type-ahead never answers it), waits for T or t (yes), N, n, Esc or the end of
/// input (no; other keys, escape sequences whole, are ignored), then writes
/// `backspaces` backspaces and clears to the end of the line. True for yes.
/// After a stop and a continue the line and the question are written again.
/// When standard output is not a terminal but standard input is, the line
/// and the question are also written to standard error, and the answer
/// after them.
bool ask_confirmation(std::string_view question, int backspaces);
/// `hook` runs before each question waits for a key.
void before_each_question(void (*hook)());

/// Moves to column 1 and clears the line: what a declined file leaves.
void clear_file_line();

/// "   0%" and one backspace: the cursor rests on the '%'. The console line
/// is flushed here and whenever the value shown changes.
void begin_percent_display();
/// Three backspaces and the value right-aligned in three columns, shown at
/// most 100; nothing when the value shown would not change.
void update_percent_display(std::uint64_t value);
/// Three backspaces, four blanks and a line end.
void end_percent_display();

/// For a copy that goes into a device or FIFO once recoded: between these
/// two the recoding fills the first half of the percent display and the
/// streaming into the output the second (each byte is recoded once and
/// streamed once), and the line's end waits for the streaming.
void begin_streamed_percent();
enum class StreamEnd {
    whole,  // the line's end held back is written
    failed, // dropped: the line ends with the failure's message
};
/// Goes back to the plain percent display.
void end_streamed_percent(StreamEnd end);
/// The streaming has moved `done` of its `total` bytes.
void update_streamed_percent(std::uint64_t done, std::uint64_t total);
