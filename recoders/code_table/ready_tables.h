// The ready code tables installed with the recoders: a bare table name
// that the current folder does not hold is looked for among them.
#pragma once

#include <string>
#include <string_view>

/// The installed ready tables' folder for the program at `program_path`:
/// share/lt_office_utilities/code_tables beside the program's bin folder
/// (/usr/bin/sorvel gives /usr/share/lt_office_utilities/code_tables).
std::string ready_tables_folder(std::string_view program_path);

/// The code_table argument to load: the argument itself, unless it is a
/// bare name (no '/') whose file the current folder does not hold, even
/// ignoring case, while the ready tables' folder does; then that table's
/// path, which the loader's messages name.
std::string find_code_table(std::string_view argument, std::string_view program_path);

/// The line that follows "Kodavimo failas NAME nerastas." for `argument`:
/// where the ready tables are, and the three whose names come closest to
/// the one typed (by edit distance, ignoring case), any of which may be
/// given by its bare name; "" when a file of the table's name exists (it
/// was found, but could not be read).
std::string missing_table_reason(std::string_view argument, std::string_view program_path);
