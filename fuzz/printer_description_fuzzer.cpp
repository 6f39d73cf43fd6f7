// Fuzz target: qz_doc's printer lookup on any description file. The input
// is the printer name, a line end, and the file. A record that is taken
// bears the name looked up (upper-cased) and texts within their bounds.
#include "ascii_case.h"
#include "fuzz_support.h"
#include "printer_description.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The lookup's console, opened once for the whole run.
    static std::FILE* const console = std::fopen("/dev/null", "wb");
    std::size_t name_end = 0;
    while (name_end < size && data[name_end] != '\n')
        ++name_end;
    std::string printer_name(reinterpret_cast<const char*>(data), name_end);
    const std::size_t file_from = name_end < size ? name_end + 1 : size;

    const std::string name = fuzz_file("qz_doc.INI");
    write_fuzz_file(name, data + file_from, size - file_from);
    TextReader file;
    if (!file.open(name))
        fuzz_fail("cannot open the description file");
    const std::string upper = to_ascii_upper(printer_name);
    std::optional<PrinterRecord> record = find_printer(file, printer_name, console);
    if (printer_name != upper)
        fuzz_fail("the printer name was not upper-cased in place");
    if (record) {
        if (record->name != upper)
            fuzz_fail("a record of another name was taken");
        if (record->body_text.size() > max_text_chars || record->font_text.size() > max_text_chars)
            fuzz_fail("a text beyond its bound was taken");
        if (record->description.find('\n') != std::string::npos)
            fuzz_fail("the description holds a line end");
    }
    return 0;
}
