// The plan of a folder of many files for the benchmark, the same for the
// same seed: one line a file, the make_table or make_document command that
// writes it, for bench/run.sh to run.
//
//   folder_plan mixed <files> <seed> <folder>
//   folder_plan tiny <files> <seed> <folder>
//
// mixed: office data of real sizes, each file's size drawn log-uniform from
// 4 KiB to 4 MiB, as many small files as large ones by order of magnitude:
// two in five Word-for-DOS documents (Dnnnn.DOC), two in five tables
// (Tnnnn.DBF), one in five tables with a memo file (Mnnnn.DBF and .DBT),
// the size that of the table and its memo file together. tiny: tables of
// one to three records (437 to 859 bytes), Snnnnn.DBF.
#include "bench_data.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

constexpr double smallest = 4096, largest = 4194304;
// What a record adds to a generated table: 211 bytes; 221 with a memo
// field and about 1,162 in its memo file (400 to 1,400 bytes of text in
// whole 512-byte blocks).
constexpr double record_bytes = 211, memo_record_bytes = 221 + 1162;
constexpr double header_bytes = 226;

// A number in [0, 1).
double uniform(bench::Random& random)
{
    return static_cast<double>(random.next() >> 11) / 9007199254740992.0;
}

unsigned long long at_least_one(double records)
{
    return records < 1 ? 1 : static_cast<unsigned long long>(records);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t files = 0, seed = 0;
    const std::string_view kind = argc == 5 ? argv[1] : "";
    if ((kind != "mixed" && kind != "tiny") || !bench::parse_count(argv[2], files) || files > 99999
        || !bench::parse_count(argv[3], seed)) {
        std::fprintf(stderr, "usage: folder_plan mixed|tiny <files, at most 99999> <seed> <folder>\n");
        return 1;
    }
    const char* folder = argv[4];
    bench::Random random(seed);
    for (std::uint64_t i = 1; i <= files; ++i) {
        const unsigned long long file_seed = seed * 100000 + i;
        if (kind == "tiny") {
            std::printf("make_table %llu %llu %s/S%05llu.DBF\n", 1 + static_cast<unsigned long long>(random.below(3)),
                        file_seed, folder, static_cast<unsigned long long>(i));
            continue;
        }
        const double size = smallest * std::pow(largest / smallest, uniform(random));
        const std::uint64_t which = random.below(5);
        const auto n = static_cast<unsigned long long>(i);
        if (which < 2)
            std::printf("make_document %llu %llu %s/D%04llu.DOC\n", static_cast<unsigned long long>(size) / 128 * 128,
                        file_seed, folder, n);
        else if (which < 4)
            std::printf("make_table %llu %llu %s/T%04llu.DBF\n", at_least_one((size - header_bytes) / record_bytes),
                        file_seed, folder, n);
        else
            std::printf("make_table %llu %llu %s/M%04llu.DBF memo\n",
                        at_least_one((size - header_bytes) / memo_record_bytes), file_seed, folder, n);
    }
    return 0;
}
