// Writes the benchmark's code table: every byte 128..255 changes. The
// Lithuanian letters go from CP775 to Windows-1257, as other tools recode
// the same text; every other byte b goes to 383 - b, never b itself.
#include "bench_data.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_code_table <out.COD>\n");
        return 1;
    }
    const auto table = bench::benchmark_code_table();
    bench::FileWriter out(argv[1]);
    // One line a pair, the last one ended once: a second line end would make
    // one more entry, of byte 0.
    for (unsigned b = 128; b < 256; ++b)
        out.write(std::to_string(b) + " " + std::to_string(table[b]) + "\r\n");
    if (!out.close()) {
        std::fprintf(stderr, "make_code_table: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
