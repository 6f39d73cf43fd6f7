// The second line of a recoder's failure: why a file could not be opened or
// made, or a name found nothing, and what the user can do about it. The
// failure's own line stays as it is; the reason follows it.
#pragma once

#include <string>

/// Writes `reason` as a line of its own, names in it written as data;
/// nothing when it is empty.
void write_reason(const std::string& reason);

/// Why the output `output` could not be created: its folder does not exist,
/// is on a read-only disk, or the user may not write in it, or the output is
/// a file there that the user may not change; "" when none of these is so
/// (a fault of the disk).
std::string output_reason(const std::string& output);

/// Why `name` could not be opened (`for_change`: for reading and writing):
/// it is a file the user may not change, on a read-only disk, or not to be
/// read; "" when none of these is so.
std::string open_reason(const std::string& name, bool for_change);

/// Why the input `argument` (as typed) matched no file, when it names a
/// folder: that it is one, and how to name the files in it; "" otherwise.
std::string input_reason(const std::string& argument);
