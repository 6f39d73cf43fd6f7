// The recoders' code page checks: --which (which code page each file is
// in, and the table that recodes it), the question before a file whose text
// is not in the code table's source page, and --dry-run (what a run would
// change, with nothing changed).
#pragma once

#include "driver.h"

#include <string>

/// `PROGRAM --which [--to PAGE] FILE...`: a report per file, nothing
/// changed; the exit status (1 when a file could not be read).
int report_pages(const Recoder& recoder, int argc, char** argv);

/// Whether the file `name` is to be recoded with the loaded table: true
/// without a word when the table's pages are unknown, the text has too few
/// letters to judge, or it reads as the source page; otherwise the answer
/// to the question that names the page it reads as (no by default; the
/// line ended with " - paliktas.").
bool confirm_source_page(const Recoder& recoder, const std::string& name);

/// What recoding the file `name` would change, shown on its line (how many
/// bytes) and the lines after it (a few values before and after); nothing
/// is changed.
RecodeResult show_dry_run(const Recoder& recoder, const std::string& name);
