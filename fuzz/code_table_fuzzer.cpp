// Fuzz target: the code table loader on any file. Every input must end in
// a loaded table or one of the loader's two failure lines, never a crash or
// a hang. What loads is checked against a plain model of the .COD grammar
// (cod(5)), written here apart from the loader: the model and the loader
// must agree on whether the file is a table and, when it is, on all 256
// entries. Loading the same bytes twice must give the same table, and no
// table loads from a file with a NUL byte before its end or of more than a
// mebibyte.
#include "code_table.h"
#include "fuzz_support.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t max_file_bytes = std::size_t{1} << 20;
constexpr std::size_t max_number_chars = 32;

// A number of the table: an optional sign, then decimal digits within
// -2147483648..2147483647 or '$' and hexadecimal digits worth at most
// 32 bits, taken as two's complement and negated after '-'. nullopt for
// anything else.
std::optional<std::int32_t> model_number(std::string_view word)
{
    if (word.size() > max_number_chars)
        return std::nullopt;
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        negative = word[0] == '-';
        word.remove_prefix(1);
    }
    const bool hex = !word.empty() && word[0] == '$';
    if (hex)
        word.remove_prefix(1);
    if (word.empty())
        return std::nullopt;
    const std::string_view digits = hex ? "0123456789abcdef" : "0123456789";
    const std::uint64_t limit = hex ? 0xFFFFFFFF : 2147483648;
    std::uint64_t value = 0;
    for (char c : word) {
        const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
        const std::size_t digit = digits.find(lower);
        if (digit == std::string_view::npos)
            return std::nullopt;
        value = value * digits.size() + digit;
        if (value > limit)
            return std::nullopt;
    }
    if (!hex && !negative && value == limit)
        return std::nullopt;
    const auto bits = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

// Blanks, tabs and every other control byte separate words; NUL does not.
bool is_separator(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 1 && byte <= 32;
}

// The words of a line: the runs of bytes between separators.
std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (is_separator(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_separator(line[i]))
            ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The table the file describes, or nullopt when it is no table: the text
// up to the first Ctrl-Z, without a UTF-8 byte order mark at its start, cut
// into lines at every CR and LF; entries are pairs of words, the pair's
// second word ending its entry and the rest of its line a comment.
std::optional<CodeTable> model_table(std::string_view file)
{
    if (file.size() > max_file_bytes)
        return std::nullopt;
    std::string_view text = file.substr(0, file.find('\x1A'));
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);

    CodeTable table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<unsigned char>(i);
    std::optional<std::string_view> first;  // an entry's first word, waiting for its second
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        for (std::string_view word : words_of(line)) {
            if (!first) {
                first = word;
                continue;
            }
            const auto from = model_number(*first);
            const auto to = model_number(word);
            if (!from || !to || *from < 0 || *from > 255)
                return std::nullopt;
            table[static_cast<std::size_t>(*from)] = static_cast<unsigned char>(*to & 0xFF);
            first.reset();
            break;  // the rest of the line is the entry's comment
        }
    }
    if (first)
        return std::nullopt;  // a table cut short: the last replacement is missing
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name = fuzz_file("TABLE.COD");
    write_fuzz_file(name, data, size);
    bool loaded = load_code_table(name);
    CodeTable first = code_table();
    if (load_code_table(name) != loaded || (loaded && code_table() != first))
        fuzz_fail("the same file loads differently twice");

    const auto model = model_table(std::string_view(reinterpret_cast<const char*>(data), size));
    if (loaded != model.has_value())
        fuzz_fail(loaded ? "a table loads that the grammar refuses" : "a table the grammar takes is refused");
    if (loaded && first != *model)
        fuzz_fail("the loaded table differs from the one the grammar gives");

    // The text ends at its first Ctrl-Z.
    std::size_t text_size = 0;
    while (text_size < size && data[text_size] != 26)
        ++text_size;
    const bool has_nul = text_size > 0 && std::memchr(data, 0, text_size) != nullptr;
    if (loaded && (has_nul || size > max_file_bytes))
        fuzz_fail("a file with a NUL byte or of more than a mebibyte loads as a table");
    return 0;
}
