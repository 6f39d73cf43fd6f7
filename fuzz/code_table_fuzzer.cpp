// Fuzz target: the code table loader on any file. Every input must end in
// a loaded table or one of the loader's two failure lines, never a crash or
// a hang; a loaded table is whole (256 entries) by construction, so the
// check here is that loading the same bytes twice gives the same table.
#include "code_table.h"
#include "fuzz_support.h"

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
    return 0;
}
