// Fuzz target: the code table loader on any file. Every input must end in
// a loaded table or one of the loader's two failure lines, never a crash or
// a hang; a loaded table is whole (256 entries) by construction, so the
// checks here are that loading the same bytes twice gives the same table,
// and that no table loads from a file with a NUL byte before its end or of
// more than a mebibyte.
#include "code_table.h"
#include "fuzz_support.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    discard_standard_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name = fuzz_file("TABLE.COD");
    write_fuzz_file(name, data, size);
    bool loaded = load_code_table(name);
    CodeTable first = code_table();
    if (load_code_table(name) != loaded || (loaded && code_table() != first))
        fuzz_fail("the same file loads differently twice");
    // The text ends at its first Ctrl-Z.
    std::size_t text_size = 0;
    while (text_size < size && data[text_size] != 26)
        ++text_size;
    const bool has_nul = text_size > 0 && std::memchr(data, 0, text_size) != nullptr;
    if (loaded && (has_nul || size > (std::size_t{1} << 20)))
        fuzz_fail("a file with a NUL byte or of more than a mebibyte loads as a table");
    return 0;
}
