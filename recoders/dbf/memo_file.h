// The memo file of a dBASE or FoxPro table: which file beside the table it
// is, and the recoding of the text of the memos that the table's records
// point to.
#pragma once

#include "driver.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

/// How a memo file lays out its memos.
enum class MemoLayout {
    dbase3, // .DBT, 512-byte blocks, a memo runs to its first 0x1A
    dbase4, // .DBT (dBASE IV and 7), block size in the header, each memo FF FF 08 00 + length
    foxpro, // .FPT, big-endian block size; each memo a type (1 text) + length
};

/// The memo file of a table, as the table's folder holds it.
struct MemoSearch {
    enum class Outcome {
        none,       // no memo file
        found,      // names[0]
        ambiguous,  // several files may be it: names
        not_a_file, // names[0] is a folder, a FIFO, a device
    };
    Outcome outcome = Outcome::none;
    std::vector<std::string> names;
};

/// Finds the memo file of the table named `table_name` (as its folder
/// stores it) whose version byte is `version`: the table's base name with
/// .DBT (dBASE), or .FPT (FoxPro, or a dBASE table without a .DBT), the
/// extension in the letter case of the table's. A name in another letter
/// case is taken only when it is the only one and no other table of the
/// folder has exactly its base name: a.dbf never takes A.DBT beside A.DBF.
MemoSearch find_memo_file(const std::string& table_name, unsigned char version);

/// The layout of the memo file `memo_name` of a table whose version byte is
/// `version`: FoxPro for a .FPT, else dBASE IV where the version says so.
MemoLayout memo_layout(const std::string& memo_name, unsigned char version);

/// The memo file that goes with the table named `table_name` when the table
/// has memo fields and the file exists; a refusal when it cannot be told
/// which file that is or when it is not a regular file.
Companions find_memo_companions(const std::string& table_name);

/// The name of the memo file that travels with a table written as
/// `output_name`: its name up to the extension, then the extension of the
/// memo file (`memo_name`) in the letter case of the output's.
std::string memo_output_name(const std::string& output_name, const std::string& memo_name);

/// Whether the memos of the memo file open on `memo_fd` can be found: its
/// header gives a block size.
enum class MemoCheck { readable, unreadable, failed };
MemoCheck check_memo_file(int memo_fd, MemoLayout layout);

/// Recodes, in the memo file open on `memo_fd`, the text of every memo that
/// a text field of a record of the table open on `table_fd` points to,
/// deleted records too, each memo once. A memo's text ends at its end mark
/// or length, and never runs into a block that any memo field of a record
/// names, over a dBASE IV block header or past the end of the file. Every
/// other byte stays: block headers, lengths, free blocks and binary memos.
/// Only bytes that change are written. A Ctrl-C is taken between memos
/// unless the run holds it. False when a read or write fails.
bool recode_memos(int table_fd, int memo_fd, MemoLayout layout);

/// The text of the memos that recode_memos would recode, given to `take` in
/// stretches, nothing changed: false on a read error.
bool each_memo_text(int table_fd, int memo_fd, MemoLayout layout, const TextValueTaker& take);

} // namespace dbf
