// sorvel or timbel with large files split into a given number of ranges,
// each recoded by a thread of its own, whatever the processors, so that
// the benchmark times one, two and four threads on one machine:
//
//   sorvel_ranges <count> <sorvel's arguments>...
//
// The program's own main, built a second time as recoder_main, runs after
// the count is set; the shipped programs take one range per processor.
#include "file_ranges.h"

#include <cstdio>
#include <cstdlib>

int recoder_main(int argc, char** argv);

int main(int argc, char** argv)
{
    const long count = argc >= 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (count < 1 || count > 4) {
        std::fprintf(stderr, "usage: %s <1 to 4> <arguments of the program>...\n", argv[0]);
        return 1;
    }
    force_range_count(static_cast<std::size_t>(count));
    argv[1] = argv[0];
    return recoder_main(argc - 1, argv + 1);
}
