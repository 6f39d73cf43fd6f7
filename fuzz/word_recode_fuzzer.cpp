// Fuzz target: timbel's per-file routine on any document and code table
// (the input as recode_input.h gives it). Exactly the bytes from 128 up
// to the end of text in use must be recoded, each once.
#include "code_table.h"
#include "fuzz_support.h"
#include "recode_input.h"
#include "word_recode.h"

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<RecodeInput> input = take_recode_input(data, size, "IN.DOC");
    if (!input)
        return 0;
    if (word::recode_file(input->name) != RecodeResult::done)
        fuzz_fail("a readable, writable document was not recoded");
    if (read_fuzz_file(input->name) != expected_document(input->before, input->yes))
        fuzz_fail("the document differs from its text recoded once");
    return 0;
}
