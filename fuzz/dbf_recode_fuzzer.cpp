// Fuzz target: sorvel's per-file routine on any table and code table (the
// input as recode_input.h gives it). The result must be exactly that of the
// plain rule: each character field of each record recoded in record and
// field order, up to the first field that does not lie wholly inside the
// file.
#include "code_table.h"
#include "dbf_recode.h"
#include "fuzz_support.h"
#include "memo_file.h"
#include "recode_input.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// A table whose records overlap (a record length below its fields' span,
// allowed only after "T") has its bytes recoded many times over. The model
// counts how many fields cover each byte and applies the code table that
// many times (by its powers), so its work is the number of fields placed
// plus the bytes they cover; inputs that place more fields are left out, so
// that a run stays quick.
constexpr std::uint64_t max_fields_placed = 200'000;

// The table as the field-by-field rule leaves it; nullopt when the model
// would place more than max_fields_placed fields.
std::optional<std::string> expected_table(std::string t, bool yes)
{
    const dbf::TableLayout layout = dbf::read_table_layout(reinterpret_cast<const unsigned char*>(t.data()),
                                                           std::min<std::size_t>(t.size(), 65536));
    const unsigned char version = layout.version;
    const std::int32_t record_count = layout.record_count;
    const std::uint64_t header_length = layout.header_length, record_length = layout.record_length;
    const bool known = version == 0x03 || version == 0x83 || version == 0x8B || version == 0xF5;
    if (!(yes || (known && layout.adds_up)))
        return t;
    if (record_length == 0 || layout.text_fields.empty() || record_count < 1)
        return t;

    const std::uint64_t size = t.size();
    const std::uint64_t records = std::min<std::uint64_t>(static_cast<std::uint64_t>(record_count),
                                                          size / record_length + 1);
    if (records * layout.text_fields.size() > max_fields_placed)
        return std::nullopt;

    // Where fields begin (+1) and end (-1), in file order.
    std::vector<std::pair<std::uint64_t, int>> edges;
    for (std::uint64_t r = 0, stop = 0; r < records && !stop; ++r) {
        const std::uint64_t base = header_length + r * record_length;
        for (const dbf::CharField& f : layout.text_fields) {
            const std::uint64_t at = base + f.offset;
            if (at + f.length > size) {
                stop = 1;
                break;
            }
            edges.push_back({at, 1});
            edges.push_back({at + f.length, -1});
        }
    }
    std::sort(edges.begin(), edges.end());
    // power[k] is the code table applied 2^k times.
    std::vector<CodeTable> power{code_table()};
    for (int k = 1; k < 40; ++k) {
        CodeTable twice;
        for (std::size_t v = 0; v < 256; ++v)
            twice[v] = power.back()[power.back()[v]];
        power.push_back(twice);
    }
    // Between two edges every byte is covered by the same number of fields.
    std::int64_t times = 0;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        times += edges[e].second;
        for (std::uint64_t i = edges[e].first; i < edges[e + 1].first; ++i) {
            unsigned char v = static_cast<unsigned char>(t[i]);
            for (int k = 0; (times >> k) != 0; ++k)
                if ((times >> k) & 1)
                    v = power[static_cast<std::size_t>(k)][v];
            t[i] = static_cast<char>(v);
        }
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<RecodeInput> input = take_recode_input(data, size, "IN.DBF");
    if (!input)
        return 0;
    const std::optional<std::string> expected = expected_table(input->before, input->yes);
    if (!expected)
        return 0;
    const RecodeResult result = dbf::recode_file(input->name);
    // A table with memo fields has no memo file beside it here: it is
    // recoded all the same, and said to lack it.
    const bool memo_fields = dbf::read_table_layout(reinterpret_cast<const unsigned char*>(input->before.data()),
                                                    std::min<std::size_t>(input->before.size(), 65536))
                                 .has_memo_fields();
    if (result == RecodeResult::disk_error || (result == RecodeResult::left_alone && !memo_fields))
        fuzz_fail("a readable, writable table was not recoded");
    if (read_fuzz_file(input->name) != *expected)
        fuzz_fail("the table differs from the field-by-field result");
    return 0;
}
