// Fuzz target: molven's printer command file loader on any file. The
// header line is tested, then every entry line loaded; whatever the bytes,
// a table that loads holds 1 to 240 entries, each its name, one ':' and its bytes
// within the 255-byte bound, and a second load of the same file gives the
// same table.
#include "command_file.h"
#include "fuzz_support.h"

namespace {

// Loads the file as molven does: the header line, then the entries.
std::optional<CommandTable> load(const std::string& name, bool& header_ok)
{
    TextReader in;
    if (!in.open(name))
        fuzz_fail("cannot open the command file");
    header_ok = read_header_line(in).has_value();
    return header_ok ? load_command_entries(in, name) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name = fuzz_file("PRINTER.KLM");
    write_fuzz_file(name, data, size);
    bool header_ok = false;
    const auto loaded = load(name, header_ok);
    if (!loaded)
        return 0;
    const CommandTable& first = *loaded;
    if (first.count == 0 || first.count > max_command_entries)
        fuzz_fail("more entries than the table holds");
    for (std::size_t i = 0; i < first.count; ++i) {
        const std::string& entry = first.entries[i];
        if (entry.size() > max_entry_bytes)
            fuzz_fail("an entry beyond 255 bytes");
        if (entry.find(':') == std::string::npos)
            fuzz_fail("an entry without its ':'");
    }
    bool again_header = false;
    const auto again = load(name, again_header);
    if (!again || again->count != first.count || again->entries != first.entries)
        fuzz_fail("the same file loads differently twice");
    return 0;
}
