// Fuzz target: timbel's per-file routine on any document and code table.
// The input is a flags byte (bit 0: the answer to a question is "T"; bits
// 1-2: a hole of that many 700 KiB zeros after the document, so that its
// text spans several chunks and transfer blocks), a length byte, that many
// bytes of code table text, and the document. Exactly the bytes from 128 up
// to the end of text in use must be recoded, each once.
#include "code_table.h"
#include "fuzz_support.h"
#include "word_recode.h"

namespace {

constexpr std::size_t hole_unit = 700 * 1024;

std::string expected_document(std::string d, bool yes)
{
    const auto size = static_cast<std::int64_t>(d.size());
    if (size < 128)
        return d;
    std::uint32_t stored = 0;
    for (int i = 17; i >= 14; --i)
        stored = (stored << 8) | static_cast<unsigned char>(d[static_cast<std::size_t>(i)]);
    const std::int64_t end = word::effective_end_of_text(static_cast<std::int32_t>(stored), size);
    if (!yes && !word::is_recognised(static_cast<unsigned char>(d[0]), static_cast<unsigned char>(d[1]), end, size))
        return d;
    const CodeTable& table = code_table();
    for (std::int64_t i = 128; i < end; ++i) {
        auto& c = d[static_cast<std::size_t>(i)];
        c = static_cast<char>(table[static_cast<unsigned char>(c)]);
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    discard_standard_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size < 2u + data[1])
        return 0;
    const bool yes = data[0] & 1;
    const std::size_t hole = ((data[0] >> 1) & 3) * hole_unit;
    const std::size_t table_text = data[1];

    const std::string code_name = fuzz_file("T.COD");
    write_fuzz_file(code_name, data + 2, table_text);
    load_code_table(code_name);

    const std::string name = fuzz_file("IN.DOC");
    write_fuzz_file(name, data + 2 + table_text, size - 2 - table_text, hole);
    const std::string before = read_fuzz_file(name);

    prepare_answer(yes);
    if (word::recode_file(name) != RecodeResult::done)
        fuzz_fail("a readable, writable document was not recoded");
    if (read_fuzz_file(name) != expected_document(before, yes))
        fuzz_fail("the document differs from its text recoded once");
    return 0;
}
