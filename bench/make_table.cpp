// Writes a dBASE III table of N records for the benchmark, the same bytes
// for the same seed: four character fields of 10, 30, 50 and 100 bytes of
// CP775 text, a numeric and a date field; 211 bytes a record.
//
//   make_table <records> <seed> <out.DBF> [ascii|memo|nomark]
//
// ascii: text of ASCII letters alone, which a code page table leaves as it
// is. memo: one more field, a memo of 400 to 1,400 bytes of text a record
// in the dBASE III memo file beside the table (out.DBT). nomark: the same
// with memos of 1,024 bytes of text and no end mark, each filling its two
// blocks, so that a memo ends only where the next one begins.
#include "bench_data.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

struct Field {
    const char* name;
    char type;
    unsigned char length;
    unsigned char decimals;
};

constexpr Field fields[] = {
    {"VARDAS", 'C', 10, 0}, {"MIESTAS", 'C', 30, 0}, {"ADRESAS", 'C', 50, 0},
    {"PASTABOS", 'C', 100, 0}, {"SUMA", 'N', 12, 2}, {"DATA", 'D', 8, 0},
};
constexpr Field memo_field{"TEKSTAS", 'M', 10, 0};
constexpr std::size_t memo_block = 512;

void put_u16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

std::string make_header(const std::vector<Field>& table_fields, std::uint64_t records, unsigned record_length)
{
    const unsigned header_length = static_cast<unsigned>(32 + 32 * table_fields.size() + 1);
    std::string header(header_length, '\0');
    auto* h = reinterpret_cast<unsigned char*>(header.data());
    h[0] = table_fields.size() > std::size(fields) ? 0x83 : 0x03; // dBASE III with or without memo
    h[1] = 126, h[2] = 1, h[3] = 15;   // last update 2026-01-15
    for (int i = 0; i < 4; ++i)
        h[4 + i] = static_cast<unsigned char>(records >> (8 * i));
    put_u16(h + 8, header_length);
    put_u16(h + 10, record_length);
    unsigned char* d = h + 32;
    for (const Field& f : table_fields) {
        std::memcpy(d, f.name, std::strlen(f.name));
        d[11] = static_cast<unsigned char>(f.type);
        d[16] = f.length;
        d[17] = f.decimals;
        d += 32;
    }
    *d = 0x0D;
    return header;
}

// Words up to the field's length, padded with blanks as dBASE stores text.
void append_text_field(bench::Random& random, std::string& record, std::size_t length, bench::Letters letters)
{
    std::string text;
    while (text.size() < length) {
        bench::append_word(random, text, letters);
        text += ' ';
    }
    text.resize(length);
    if (random.below(4) == 0)
        text.replace(length / 2, length - length / 2, length - length / 2, ' ');
    record += text;
}

// The dBASE III memo file: a header block that holds the next free block,
// then each memo in whole blocks, its text ended by two 0x1A, or without
// end marks two whole blocks of text.
class MemoWriter {
public:
    MemoWriter(const std::string& name, bool end_marks) : m_out(name.c_str()), m_end_marks(end_marks)
    {
        m_out.write(std::string(memo_block, '\0'));
    }

    /// Writes a memo of text and returns its first block.
    std::uint64_t add(bench::Random& random)
    {
        std::string text;
        const std::uint64_t length = m_end_marks ? 400 + random.below(1000) : 2 * memo_block;
        while (text.size() < length) {
            bench::append_word(random, text);
            text += text.size() % 80 < 10 ? "\r\n" : " ";
        }
        if (m_end_marks)
            text += "\x1A\x1A";
        else
            text.resize(length);
        text.resize((text.size() + memo_block - 1) / memo_block * memo_block, '\0');
        m_out.write(text);
        const std::uint64_t block = m_next;
        m_next += text.size() / memo_block;
        return block;
    }

    /// Ends the file: the next free block goes into its header.
    bool close(const std::string& name)
    {
        if (!m_out.close())
            return false;
        std::FILE* f = std::fopen(name.c_str(), "r+b");
        unsigned char next[4];
        for (int i = 0; i < 4; ++i)
            next[i] = static_cast<unsigned char>(m_next >> (8 * i));
        const bool ok = f && std::fwrite(next, 1, 4, f) == 4;
        return (f == nullptr || std::fclose(f) == 0) && ok;
    }

private:
    bench::FileWriter m_out;
    bool m_end_marks;
    std::uint64_t m_next = 1;
};

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t records = 0, seed = 0;
    const std::string_view kind = argc == 5 ? argv[4] : "";
    const std::string name = argc >= 4 ? argv[3] : "";
    const bool memo = kind == "memo" || kind == "nomark";
    if ((argc != 4 && kind != "ascii" && !memo) || !bench::parse_count(argv[1], records)
        || !bench::parse_count(argv[2], seed) || records > 0x7FFFFFFF
        || (memo && (name.size() < 4 || name.compare(name.size() - 4, 4, ".DBF") != 0))) {
        std::fprintf(stderr, "usage: make_table <records> <seed> <out.DBF> [ascii|memo|nomark]\n");
        return 1;
    }
    const bench::Letters letters = kind == "ascii" ? bench::Letters::ascii : bench::Letters::lithuanian;
    std::vector<Field> table_fields(std::begin(fields), std::end(fields));
    if (memo)
        table_fields.push_back(memo_field);
    unsigned record_length = 1;
    for (const Field& f : table_fields)
        record_length += f.length;
    const std::string memo_name = memo ? name.substr(0, name.size() - 4) + ".DBT" : "";
    std::optional<MemoWriter> memos;
    if (memo)
        memos.emplace(memo_name, kind == "memo");

    bench::FileWriter out(name.c_str());
    out.write(make_header(table_fields, records, record_length));
    bench::Random random(seed);
    std::string record;
    for (std::uint64_t r = 0; r < records; ++r) {
        record.assign(1, ' ');
        for (const Field& f : table_fields) {
            if (f.type == 'C') {
                append_text_field(random, record, f.length, letters);
            } else if (f.type == 'M') {
                char pointer[16];
                std::snprintf(pointer, sizeof pointer, "%10llu", static_cast<unsigned long long>(memos->add(random)));
                record += pointer;
            } else if (f.type == 'N') {
                char number[16];
                std::snprintf(number, sizeof number, "%12.2f", static_cast<double>(random.below(100000000)) / 100);
                record += number;
            } else {
                char date[16];
                std::snprintf(date, sizeof date, "%04u%02u%02u", static_cast<unsigned>(1990 + random.below(36)),
                              static_cast<unsigned>(1 + random.below(12)), static_cast<unsigned>(1 + random.below(28)));
                record += date;
            }
        }
        out.write(record);
    }
    out.write("\x1A", 1);
    if (!out.close() || (memos && !memos->close(memo_name))) {
        std::fprintf(stderr, "make_table: cannot write %s\n", name.c_str());
        return 1;
    }
    return 0;
}
