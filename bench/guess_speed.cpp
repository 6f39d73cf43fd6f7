// The code page guess alone, in memory, on the benchmark's Lithuanian text
// (CP775), at the sizes the recoders judge: a field, a record, a document
// and the largest sample a run reads of a file. One line per size, tab-
// separated: the size in bytes, texts guessed per second and MB/s, the
// best of several rounds.
#include "bench_data.h"
#include "page_guess.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string make_text(std::size_t size)
{
    bench::Random random(7);
    std::string text;
    while (text.size() < size) {
        bench::append_word(random, text);
        text += ' ';
    }
    text.resize(size);
    return text;
}

} // namespace

int main()
{
    for (std::size_t size : {std::size_t{29}, std::size_t{120}, std::size_t{2000}, std::size_t{65536}}) {
        const std::string text = make_text(size);
        const std::size_t per_round = std::max<std::size_t>(1, (std::size_t{4} << 20) / size);
        double best = 1e30;
        std::size_t right = 0;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < per_round; ++i)
                right += guess_page(text).names(PageId::cp775) ? 1u : 0u;
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("%zu\t%.0f\t%.1f\n", size, static_cast<double>(per_round) / best,
                    static_cast<double>(per_round * size) / best / 1e6);
        (void)right;
    }
}
