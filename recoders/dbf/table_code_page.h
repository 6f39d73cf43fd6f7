// What a table says of its code page and what follows its text when it is
// recoded: the mark in header byte 29 and a .cpg file beside it, both set
// to the code table's target page; and the index files that its recoded
// character fields leave behind, which the application must rebuild.
#pragma once

#include "driver.h"
#include "table_layout.h"

#include <string>
#include <vector>

namespace dbf {

/// The character fields of the table `name` open on `fd`, record by
/// record, each without its trailing blanks, then the text of its memos:
/// false on a read error.
bool each_text_value(const std::string& name, int fd, const TextValueTaker& take);

/// The character fields alone.
bool each_field_value(int fd, const TextValueTaker& take);

/// The mark of byte 29 and the .cpg file of the table `name` open on `fd`.
std::vector<PageSign> page_signs(const std::string& name, int fd);

/// The .cpg file beside the table `table_name` (its name with the extension
/// .cpg in any letter case), when there is one.
std::vector<std::string> find_cpg_file(const std::string& table_name);

/// True when `name` is a .cpg file's (in any letter case).
bool is_cpg_name(const std::string& name);

/// What recoding a table does besides its text, worked out before it is
/// recoded from the input's header and files.
struct CodePageFollow {
    bool write_mark = false;
    unsigned char mark = 0;
    std::string cpg_text;  // the .cpg's new text; empty: left as it is
    std::string words;     // for the file's line, before its percent display
};

/// The follow of the table `target.name`, read from `source` (the input):
/// false on a read error.
bool plan_code_page_follow(const RecodeTarget& target, int source, const TableLayout& table,
                           CodePageFollow& follow);

/// Writes the mark into the recoded table (or its copy) and the .cpg: in a
/// copy, into the .cpg's copy among the companions; in place, the .cpg
/// replaced whole. False on a failed write.
bool apply_code_page_follow(const RecodeTarget& target, const CodePageFollow& follow);

} // namespace dbf
