// Writes a dBASE III table of N records for the benchmark, the same bytes
// for the same seed: four character fields of 10, 30, 50 and 100 bytes of
// CP775 text (ASCII alone when asked), a numeric and a date field; 211
// bytes a record.
#include "bench_data.h"

#include <cstring>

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

void put_u16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

std::string make_header(std::uint64_t records, unsigned record_length)
{
    const unsigned header_length = 32 + 32 * std::size(fields) + 1;
    std::string header(header_length, '\0');
    auto* h = reinterpret_cast<unsigned char*>(header.data());
    h[0] = 0x03;                       // dBASE III without memo
    h[1] = 126, h[2] = 1, h[3] = 15;   // last update 2026-01-15
    for (int i = 0; i < 4; ++i)
        h[4 + i] = static_cast<unsigned char>(records >> (8 * i));
    put_u16(h + 8, header_length);
    put_u16(h + 10, record_length);
    unsigned char* d = h + 32;
    for (const Field& f : fields) {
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

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t records = 0, seed = 0;
    const bool ascii = argc == 5 && std::strcmp(argv[4], "ascii") == 0;
    if ((argc != 4 && !ascii) || !bench::parse_count(argv[1], records) || !bench::parse_count(argv[2], seed)
        || records > 0x7FFFFFFF) {
        std::fprintf(stderr, "usage: make_table <records> <seed> <out.DBF> [ascii]\n");
        return 1;
    }
    const bench::Letters letters = ascii ? bench::Letters::ascii : bench::Letters::lithuanian;
    unsigned record_length = 1;
    for (const Field& f : fields)
        record_length += f.length;

    bench::FileWriter out(argv[3]);
    out.write(make_header(records, record_length));
    bench::Random random(seed);
    std::string record;
    for (std::uint64_t r = 0; r < records; ++r) {
        record.assign(1, ' ');
        for (const Field& f : fields) {
            if (f.type == 'C') {
                append_text_field(random, record, f.length, letters);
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
    if (!out.close()) {
        std::fprintf(stderr, "make_table: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
