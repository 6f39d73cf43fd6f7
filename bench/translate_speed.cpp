// The byte lookup alone, in memory, in every form this processor runs for
// the benchmark's code table, in the patterns the recoders call it in:
//
//   translate_speed forms   the processor's vector flags, the forms it runs
//                           and the one the recoders choose, one line each
//   translate_speed speed   per form the lookup's speed in MB/s, the best of
//                           several rounds, tab-separated: text in blocks, in
//                           records, ASCII text in blocks, in records
#include "bench_data.h"
#include "byte_translate.h"

#include <chrono>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t block_size = std::size_t{1} << 20;
constexpr std::size_t record_length = 211;
constexpr std::size_t text_offset = 1;
constexpr std::size_t text_length = 190;

// A megabyte of the benchmark's generated text.
std::string make_text(bench::Letters letters)
{
    bench::Random random(1);
    std::string text;
    while (text.size() < block_size) {
        bench::append_word(random, text, letters);
        text += ' ';
    }
    text.resize(block_size);
    return text;
}

// How the recoders call the lookup: timbel once per block, sorvel once per
// record's character fields.
enum class Pattern { block, records };

void translate_pattern(const Translator& t, unsigned char* data, Pattern pattern)
{
    if (pattern == Pattern::block) {
        translate(t, data, block_size);
        return;
    }
    for (std::size_t at = 0; at + record_length <= block_size; at += record_length)
        translate(t, data + at + text_offset, text_length);
}

// The best of several rounds of 64 MiB, in MB/s of the bytes looked up.
double measure(const Translator& t, const std::string& text, Pattern pattern)
{
    std::string data = text;
    auto* p = reinterpret_cast<unsigned char*>(data.data());
    const double bytes = pattern == Pattern::block
        ? static_cast<double>(block_size)
        : static_cast<double>(block_size / record_length * text_length);
    double best = 0;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 64; ++i)
            translate_pattern(t, p, pattern);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, 64 * bytes / took.count() / 1e6);
    }
    return best;
}

int print_forms(const unsigned char* table)
{
    std::printf("flags");
    __builtin_cpu_init();
    // The flags must be literals for the compiler's test.
    const bool has[] = {__builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("avx2") != 0,
                        __builtin_cpu_supports("avx512f") != 0, __builtin_cpu_supports("avx512bw") != 0,
                        __builtin_cpu_supports("avx512vbmi") != 0};
    const char* names[] = {"ssse3", "avx2", "avx512f", "avx512bw", "avx512vbmi"};
    for (std::size_t i = 0; i < std::size(has); ++i)
        if (has[i])
            std::printf(" %s", names[i]);
    std::printf("\nforms");
    for (TranslateForm form : available_translate_forms(table))
        std::printf(" %.*s", static_cast<int>(translate_form_name(form).size()), translate_form_name(form).data());
    const std::string_view chosen = translate_form_name(fastest_translate_form(table));
    std::printf("\nchosen %.*s\n", static_cast<int>(chosen.size()), chosen.data());
    return 0;
}

int print_speeds(const unsigned char* table)
{
    const std::string lithuanian = make_text(bench::Letters::lithuanian);
    const std::string ascii = make_text(bench::Letters::ascii);
    for (TranslateForm form : available_translate_forms(table)) {
        const Translator t = make_translator(form, table);
        const std::string_view name = translate_form_name(form);
        std::printf("%.*s\t%.0f\t%.0f\t%.0f\t%.0f\n", static_cast<int>(name.size()), name.data(),
                    measure(t, lithuanian, Pattern::block), measure(t, lithuanian, Pattern::records),
                    measure(t, ascii, Pattern::block), measure(t, ascii, Pattern::records));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto table = bench::benchmark_code_table();
    if (argc == 2 && std::strcmp(argv[1], "forms") == 0)
        return print_forms(table.data());
    if (argc == 2 && std::strcmp(argv[1], "speed") == 0)
        return print_speeds(table.data());
    std::fprintf(stderr, "usage: translate_speed forms|speed\n");
    return 1;
}
