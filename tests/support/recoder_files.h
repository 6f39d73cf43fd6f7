// The files of the recoders' tests: the shift code table, dBASE tables built
// from their fields and records, the table as sorvel's field rule recodes
// it (the library's own field layout, so the model never restates it), and
// Word-for-DOS documents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

/// The code table a -> b, ..., z -> a: a byte recoded twice, or not at all,
/// shows.
std::string shift_table();
/// The text as the shift table recodes it.
std::string shifted(std::string text);

/// Writes `value` into `bytes` bytes of s from `at`, least significant first.
void put_le(std::string& s, std::size_t at, std::uint64_t value, int bytes);

struct DbfField {
    char type;
    int length;
};

/// A dBASE table: its 32-byte header (the record count `record_count`, -1:
/// that of `records`), a descriptor per field, 0x0D, the records as given
/// and 0x1A.
std::string make_table(unsigned char version, const std::vector<DbfField>& fields,
                       const std::vector<std::string>& records, int record_count = -1);

/// A dBASE III table of `records` records, each of `fields` character fields
/// of `length` bytes of lower-case text, and its 0x1A; `recoded` gives the
/// table as sorvel leaves it with the shift table.
std::string make_dbf(int records, int fields, int length, bool recoded = false);

/// A dBASE III table with memo (0x83) of `records` records, each a
/// character field of 20 bytes and a memo field that points to its own memo
/// of 1500 bytes, all lower-case text, and its memo file (.DBT).
std::pair<std::string, std::string> make_memo_table(int records);

/// The table as sorvel leaves it when every question is answered T: each
/// character field of each record, in turn, replaced by recode(field), up
/// to the first one that does not lie wholly inside the file. The fields are
/// placed by the recoder's own read_table_layout.
std::string recoded_by_field_rule(std::string table,
                                  const std::function<std::string(std::string)>& recode = shifted);

/// A Word-for-DOS document: its header (0x31 0xBE, end of text 128 + text
/// size), the lower-case text (recoded or not) and `tail` bytes behind it.
std::string make_doc(std::size_t text_size, bool recoded = false, std::size_t tail = 0);

/// A progress record of today's format (4) rewritten as one of format 3, as
/// the program before parts wrote it: its version and its first header's
/// checksum changed, nothing else (a record of one part, whose log pages
/// name none). Empty when `record` is not of format 4.
std::string as_format_3_record(std::string record);
