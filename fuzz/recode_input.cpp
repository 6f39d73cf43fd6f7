/*
 * Splits a fuzz input into a code table, which it loads, a document written to a file, and the
 * answer on standard input.
 */
#include "recode_input.h"

#include "code_table.h"
#include "fuzz_support.h"

namespace {
constexpr std::size_t hole_unit = 700 * 1024;
}

std::optional<RecodeInput> take_recode_input(const std::uint8_t* data, std::size_t size,
                                             const char* file_name)
{
    // With data[1] = 5 at least 7 bytes are needed; otherwise size - 2 - table_text below would
    // wrap around.
    if (size < 2 || size < 2u + data[1])
        return std::nullopt;
    const std::size_t hole = ((data[0] >> 1) & 3) * hole_unit;
    const std::size_t table_text = data[1];

    const std::string code_name = fuzz_file("T.COD");
    write_fuzz_file(code_name, data + 2, table_text);
    load_code_table(code_name);

    RecodeInput input;
    input.yes = data[0] & 1;
    input.name = fuzz_file(file_name);
    write_fuzz_file(input.name, data + 2 + table_text, size - 2 - table_text, hole);
    input.before = read_fuzz_file(input.name);
    prepare_answer(input.yes);
    return input;
}
