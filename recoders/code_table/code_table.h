// The code table of the recoders: for every byte value the byte that
// replaces it, loaded once from a .COD file and read-only afterwards.
#pragma once

#include "byte_translate.h"
#include "failure.h"
#include "number_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using CodeTable = std::array<unsigned char, 256>;

/// The name a code_table argument opens: the argument with ".COD" appended
/// when its last component holds no '.'.
std::string code_table_name(std::string_view argument);

/// Loads the code table from the file that `argument` names: the
/// "Kodavimas pagal" line to write, or the failure's line (not found, an
/// invalid entry, a name that several files match); the table must not be
/// used after a failure.
Result<std::string> read_code_table_file(std::string_view argument);
/// read_code_table_file with its line written: true when loaded.
bool load_code_table(std::string_view argument);

/// The loaded table (the identity before loading).
const CodeTable& code_table();

/// Makes `table` the loaded one: for a change that an earlier run began
/// with another table, finished with that table.
void use_code_table(const CodeTable& table);

/// Replaces every byte of data[0..size) by its entry in the code table, in
/// the fastest form this processor runs for the table. True when some byte
/// changed.
bool translate_bytes(unsigned char* data, std::size_t size);

/// Makes the lookup of the loaded table ready, as the first translation
/// would: before threads translate at once, which then only read it.
void make_lookup_ready();
/// False when translate_bytes would change no byte of data[0..size) (a
/// quick look for the loaded table; true when it cannot tell).
bool code_table_may_change(const unsigned char* data, std::size_t size);

#ifdef RECODER_BENCH_SWITCHES
/// In the benchmark's and the tests' builds only (the shipped programs lack
/// it): translate_bytes uses `form` instead of the fastest where the
/// processor runs it for the table (nullopt: the fastest again).
void use_translate_form(std::optional<TranslateForm> form);
#endif
