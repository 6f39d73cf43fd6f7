#include "code_table.h"

#include "byte_translate.h"
#include "console.h"
#include "file_names.h"
#include "text_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

constexpr size_t max_number_chars = 32;

CodeTable make_identity()
{
    CodeTable t{};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<unsigned char>(i);
    return t;
}

CodeTable g_code_table = make_identity();
// The loaded table made ready for its form; rebuilt on the first
// translation after a load, since a load may change the table and fail.
Translator g_translator;
bool g_translator_ready = false;
#ifdef RECODER_BENCH_SWITCHES
std::optional<TranslateForm> g_forced_form;
#endif

constexpr std::uint64_t max_table_bytes = std::uint64_t{1} << 20;

// Every byte 1..32 separates numbers; Ctrl-Z (26) never reaches here, since
// the reader ends the text at it. A NUL byte is no separator: a table holds
// none, and a file full of them (a binary file, /dev/zero) is refused
// instead of loading as a table that changes nothing.
bool is_separator(int c)
{
    return c >= 1 && c <= 32;
}

void skip_separators(TextReader& in)
{
    while (is_separator(in.peek()))
        in.get();
}

// Reads the next number after any separators. A number missing at the end
// of the text (a table cut short) is invalid, and so is a run of more than
// 32 characters: it is never split into two numbers.
ParsedNumber read_number(TextReader& in)
{
    skip_separators(in);
    std::string run;
    while (run.size() <= max_number_chars && in.peek() >= 0 && !is_separator(in.peek()))
        run.push_back(static_cast<char>(in.get()));
    if (run.empty() || run.size() > max_number_chars)
        return {0, NumberError::invalid_form};
    return parse_number(run);
}

// A UTF-8 byte order mark, which some editors put at the start of a text,
// is no part of the table. False when the text begins with only a part of
// one: those bytes are no number either.
bool skip_byte_order_mark(TextReader& in)
{
    static constexpr int mark[] = {0xEF, 0xBB, 0xBF};
    for (std::size_t i = 0; i < std::size(mark); ++i) {
        if (in.peek() != mark[i])
            return i == 0;
        in.get();
    }
    return true;
}

// After the second number of an entry the rest of its line is a comment. A
// line ends at CR (with an LF behind it) and, written on this system, at a
// lone LF. False when the comment holds a NUL byte: no text file does.
bool skip_comment(TextReader& in)
{
    for (int c = in.get(); c >= 0; c = in.get()) {
        if (c == 0)
            return false;
        if (c == '\n')
            break;
        if (c == '\r') {
            if (in.peek() == '\n')
                in.get();
            break;
        }
    }
    return true;
}

} // namespace

std::string code_table_name(std::string_view argument)
{
    return with_default_extension(argument, ".COD");
}

namespace {

enum class LoadOutcome { loaded, not_found, invalid, ambiguous };

// The files a name without an exact entry reaches ignoring letter case,
// when there are several: which table is meant cannot be told.
std::vector<std::string> ambiguous_names(const std::string& name)
{
    struct stat st;
    if (name.empty() || lstat(name.c_str(), &st) == 0)
        return {};
    std::vector<std::string> found = entries_ignoring_case(name);
    return found.size() > 1 ? found : std::vector<std::string>{};
}

// Opens and reads the table into g_code_table.
LoadOutcome read_code_table(const std::string& name)
{
    TextReader in;
    if (!open_text_input(name, in))
        return LoadOutcome::not_found;
    // Ctrl-C gives up an endless table (a FIFO that never ends), and a
    // table larger than any real one is refused: a code table lists at most
    // 256 pairs, with their comments a few kilobytes.
    in.stop_when(console_break_requested);
    in.limit_size(max_table_bytes);
    g_code_table = make_identity();
    g_translator_ready = false;
    if (!skip_byte_order_mark(in))
        return LoadOutcome::invalid;
    // Blanks and empty lines after the last entry form no entry.
    for (skip_separators(in); !in.at_end(); skip_separators(in)) {
        ParsedNumber from = read_number(in);
        ParsedNumber to = read_number(in);
        // A first number outside 0..255 names no entry: it is an invalid
        // entry like any malformed number.
        bool valid = from.error == NumberError::none && to.error == NumberError::none
            && from.value >= 0 && from.value <= 255;
        if (!valid || in.failed())
            return LoadOutcome::invalid;
        g_code_table[static_cast<size_t>(from.value)] = static_cast<unsigned char>(to.value & 0xFF);
        if (!skip_comment(in))
            return LoadOutcome::invalid;
    }
    return in.failed() ? LoadOutcome::invalid : LoadOutcome::loaded;
}

} // namespace

Result<std::string> read_code_table_file(std::string_view argument)
{
    const std::string name = code_table_name(argument);
    // The table may be a FIFO that never opens or an endless file: Ctrl-C
    // ends the program at once while it is opened and read.
    const std::vector<std::string> ambiguous = ambiguous_names(name);
    console_begin_endless_wait();
    const LoadOutcome outcome = ambiguous.empty() ? read_code_table(name) : LoadOutcome::ambiguous;
    console_end_endless_wait();
    switch (outcome) {
    case LoadOutcome::not_found:
        return Failure{"Kodavimo failas " + name + " nerastas."};
    case LoadOutcome::invalid:
        return Failure{"Kodavimo faile " + name + " klaida."};
    case LoadOutcome::ambiguous: {
        std::string line = "Klaida - kodavimo failas " + name + " neaiskus: " + ambiguous[0];
        for (std::size_t i = 1; i < ambiguous.size(); ++i)
            line += " ar " + ambiguous[i];
        return Failure{line};
    }
    case LoadOutcome::loaded:
        break;
    }
    return "Kodavimas pagal " + name + "   ";
}

bool load_code_table(std::string_view argument)
{
    const Result<std::string> loaded = read_code_table_file(argument);
    console_line(loaded ? *loaded : loaded.failure(), LineText::with_names);
    return static_cast<bool>(loaded);
}

const CodeTable& code_table()
{
    return g_code_table;
}

void use_code_table(const CodeTable& table)
{
    g_code_table = table;
    g_translator_ready = false;
}

#ifdef RECODER_BENCH_SWITCHES
void use_translate_form(std::optional<TranslateForm> form)
{
    g_forced_form = form;
    g_translator_ready = false;
}
#endif

namespace {

// The translator of the loaded table, made anew after a load.
const Translator& loaded_translator()
{
    if (!g_translator_ready) {
        const unsigned char* table = g_code_table.data();
        const auto forms = available_translate_forms(table);
#ifdef RECODER_BENCH_SWITCHES
        const bool forced = g_forced_form && std::find(forms.begin(), forms.end(), *g_forced_form) != forms.end();
        g_translator = make_translator(forced ? *g_forced_form : forms.back(), table);
#else
        g_translator = make_translator(forms.back(), table);
#endif
        g_translator_ready = true;
    }
    return g_translator;
}

} // namespace

void make_lookup_ready()
{
    loaded_translator();
}

bool translate_bytes(unsigned char* data, std::size_t size)
{
    return translate(loaded_translator(), data, size);
}

bool code_table_may_change(const unsigned char* data, std::size_t size)
{
    return may_change(loaded_translator(), data, size);
}
