// Fuzz target: qz_doc's template filling on any template and record. The
// input is the record's name, description, body text and font text, each
// ended by a zero byte, then the template. A readable template and a
// writable document always give a document, and every line end in it is
// CR LF.
#include "document_template.h"
#include "fuzz_support.h"

namespace {

// The next field of the input up to a zero byte (or its end).
std::string take_field(const std::uint8_t*& data, std::size_t& size)
{
    std::size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    std::string field(reinterpret_cast<const char*>(data), n);
    std::size_t used = n < size ? n + 1 : n;
    data += used;
    size -= used;
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PrinterRecord record;
    record.name = take_field(data, size);
    record.description = take_field(data, size);
    record.body_text = take_field(data, size);
    record.font_text = take_field(data, size);

    const std::string template_name = fuzz_file("qz.doc");
    const std::string document_name = fuzz_file("OUT.DOC");
    write_fuzz_file(template_name, data, size);
    if (!fill_template(record, document_name, template_name))
        fuzz_fail("a readable template gave no document");
    const std::string document = read_fuzz_file(document_name);
    for (std::size_t i = document.find('\n'); i != std::string::npos; i = document.find('\n', i + 1)) {
        if (i == 0 || document[i - 1] != '\r')
            fuzz_fail("a line end in the document is not CR LF");
    }
    return 0;
}
