// sorvel's per-file routine: recodes, in place, every byte of every
// character field of every record of a dBASE table.
#pragma once

#include "driver.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbf {

/// Where one character field lies in a record: its offset from the record's
/// first byte (the deletion flag) and its length.
struct CharField {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

/// A field whose bytes in a record point into the memo file: its place
/// there and its descriptor type ('M', 'G', 'P' or 'B').
struct MemoField {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    char type = 0;
};

struct FieldLayout {
    std::vector<CharField> fields; // in descriptor order
    std::vector<MemoField> memo_fields; // in descriptor order
    bool adds_up = false;          // 1 + the field lengths == the record length
};

/// Walks the field descriptors in `head` (the first `available` bytes of the
/// file) and places the character fields: each field lies after the deletion
/// flag and all fields before it, as dBASE lays records out. A character
/// field's length is its descriptor byte 16, or bytes 16-17 when only those
/// long lengths add up to the record length. Fields of types M, G, P and B
/// are listed as memo fields. `dbase7` selects the 48-byte
/// descriptors of version 0x04 tables.
FieldLayout read_field_layout(const unsigned char* head, std::size_t available,
                              std::uint16_t header_length, std::uint16_t record_length,
                              bool dbase7);

/// sorvel's per-file routine: the question, the header check and the
/// recoding of an open table.
extern const FileRoutine routine;

/// Recodes the table named `name` in place through the code table.
RecodeResult recode_file(const std::string& name);

} // namespace dbf
