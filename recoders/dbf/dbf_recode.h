// sorvel's per-file routine: recodes, in place, every byte of every
// character field of every record of a dBASE table.
#pragma once

#include "driver.h"
#include "table_layout.h"

#include <string>

namespace dbf {

/// sorvel's per-file routine: the question, the header check and the
/// recoding of an open table.
extern const FileRoutine routine;

/// Recodes the table named `name` in place through the code table.
RecodeResult recode_file(const std::string& name);

} // namespace dbf
