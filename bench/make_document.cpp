// Writes a Word-for-DOS document of a given size for the benchmark, the same
// bytes for the same seed: the 128-byte header (0x31 0xBE, the end of text at
// offset 14), CP775 text in paragraphs, and formatting bytes after the text.
#include "bench_data.h"

#include <algorithm>

namespace {

// The formatting that follows the text: a sixty-fourth of the document, at
// least one 128-byte page.
std::uint64_t formatting_size(std::uint64_t size)
{
    return std::max<std::uint64_t>(128, size / 64 / 128 * 128);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t size = 0, seed = 0;
    if (argc != 4 || !bench::parse_count(argv[1], size) || !bench::parse_count(argv[2], seed)
        || size < 512 || size > 0x7FFFFFFF) {
        std::fprintf(stderr, "usage: make_document <bytes, 512..2147483647> <seed> <out.DOC>\n");
        return 1;
    }
    const std::uint64_t end_of_text = size - formatting_size(size);
    std::string header(128, '\0');
    header[0] = '\x31';
    header[1] = '\xBE';
    for (int i = 0; i < 4; ++i)
        header[static_cast<size_t>(14 + i)] = static_cast<char>((end_of_text >> (8 * i)) & 0xFF);

    bench::FileWriter out(argv[3]);
    out.write(header);
    bench::Random random(seed);
    std::string text;
    for (std::uint64_t written = 128; written < end_of_text;) {
        text.clear();
        // A paragraph of 20 to 120 words.
        for (std::uint64_t words = 20 + random.below(100); words > 0; --words) {
            bench::append_word(random, text);
            text += ' ';
        }
        text += "\r\n";
        if (text.size() > end_of_text - written)
            text.resize(end_of_text - written);
        out.write(text);
        written += text.size();
    }
    std::string formatting(static_cast<std::size_t>(size - end_of_text), '\0');
    for (char& c : formatting)
        c = static_cast<char>(random.next() & 0xFF);
    out.write(formatting);
    if (!out.close()) {
        std::fprintf(stderr, "make_document: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
