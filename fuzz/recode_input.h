// The input of the recoders' fuzz targets: a flags byte (bit 0: a question
// is answered "T"; bits 1-2: a hole of that many 700 KiB zeros after the
// file, so that its records or text run across several transfer blocks), a
// length byte, that many bytes of code table text, and the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct RecodeInput {
    bool yes = false;    // the answer to a question
    std::string name;    // the file written from the input
    std::string before;  // its bytes, the hole included
};

/// Loads the code table from the input (a table that fails to load leaves
/// what it loaded so far, as in the program), writes the file under
/// file_name in the temporary folder, and makes standard input hold the
/// answer. nullopt when the input is too short to hold its parts.
std::optional<RecodeInput> take_recode_input(const std::uint8_t* data, std::size_t size,
                                             const char* file_name);
