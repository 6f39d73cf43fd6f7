#include "page_check.h"

#include "code_table.h"
#include "console.h"
#include "file_console.h"
#include "file_names.h"
#include "iconv_conversion.h"
#include "page_guess.h"
#include "ready_tables.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Enough text to judge any file by; a larger one is judged by its start.
constexpr std::size_t sample_limit = 64 * 1024;
constexpr std::size_t values_shown = 3;

constexpr std::string_view which_usage = "Usage: --which [--to PAGE] FILE...";

// Opens a file to read it, nothing more: -1 when it cannot be.
class ReadOnly {
public:
    explicit ReadOnly(const std::string& name) : m_fd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~ReadOnly()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool is_regular(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The file's text up to the sample limit, values on lines of their own,
// and its first values that hold a byte of 0x80 or above (or its first
// values, when none does).
struct TextSample {
    std::string text;
    std::vector<std::string> shown;
};

// Binary data (a picture in a memo) holds control bytes that text has not:
// it is no text to judge the page by.
bool looks_binary(std::string_view value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 && b != '\t' && b != '\r' && b != '\n';
    });
}

std::optional<TextSample> read_sample(const Recoder& recoder, const std::string& name, int fd)
{
    TextSample sample;
    std::vector<std::string> plain;
    const bool ok = recoder.each_text_value(name, fd, [&](std::string_view value) {
        if (value.empty() || looks_binary(value))
            return true;
        const bool high = std::any_of(value.begin(), value.end(), [](char c) { return (c & 0x80) != 0; });
        // A memo's lines: its first is shown.
        const std::string_view line = value.substr(0, value.find_first_of("\r\n"));
        if (high && sample.shown.size() < values_shown)
            sample.shown.emplace_back(line);
        else if (!high && plain.size() < values_shown)
            plain.emplace_back(line);
        sample.text.append(value);
        sample.text += '\n';
        return sample.text.size() < sample_limit;
    });
    if (!ok)
        return std::nullopt;
    for (std::size_t i = 0; sample.shown.size() < values_shown && i < plain.size(); ++i)
        sample.shown.push_back(plain[i]);
    return sample;
}

// The terminal's character set, as the locale names it.
std::string terminal_charset()
{
    std::string charset = "UTF-8";
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t{})) {
        charset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    }
    return charset;
}

// A value read through `page`, in the terminal's character set; a
// character the terminal cannot show is '?'.
std::string shown_value(std::string_view value, PageId page)
{
    const std::string utf8 = page_text_as_utf8(value, page);
    static const std::string charset = terminal_charset();
    if (charset == "UTF-8")
        return utf8;
    static IconvConversion to_terminal(charset, "UTF-8");
    std::string shown;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = 1;
        while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80)
            ++n;
        std::string converted;
        shown += to_terminal.ok() && to_terminal.convert(utf8.substr(i, n), converted) ? converted : "?";
        i += n;
    }
    return shown;
}

// Values shown of a file: their start only, so that a line stays a line.
constexpr std::size_t shown_bytes = 60;

std::string joined_values(const std::vector<std::string>& values, PageId page)
{
    std::string line;
    for (const std::string& v : values)
        line += (line.empty() ? "  " : " | ") + shown_value(v.substr(0, shown_bytes), page)
            + (v.size() > shown_bytes ? "..." : "");
    return line;
}

// The page of a group that a table recodes into `to`: a ready table's
// name, else the mkcod command that makes one.
std::string table_into(const PageGroup& best, std::string_view to, const std::string& program_path)
{
    for (PageId p : best.pages)
        if (page_name(p) == to)
            return "already in " + std::string(to);
    const std::string folder = ready_tables_folder(program_path);
    for (PageId p : best.pages) {
        const std::string name = std::string(page_name(p)) + "_" + std::string(to);
        if (find_existing_file(folder + "/" + name + ".COD"))
            return "the ready table " + name;
    }
    const std::string from(page_name(best.pages[0]));
    return "mkcod " + from + " " + std::string(to) + " > " + from + "_" + std::string(to) + ".COD";
}

std::string candidates_line(const std::string& name, const PageGuess& guess)
{
    if (guess.judged == 0)
        return name + ": any page unsure (no letters to judge by)";
    std::string line = name + ": " + group_name(guess.ranked[0]) + " " + std::string(sureness_word(guess.sureness));
    line += " (" + std::string(guess.ranked[0].language) + ")";
    for (std::size_t i = 1; i < guess.ranked.size() && i < 4; ++i)
        line += (i == 1 ? "; then " : ", ") + group_name(guess.ranked[i]);
    return line;
}

std::string signs_line(const std::vector<PageSign>& signs, const PageGuess& guess)
{
    std::string line;
    for (const PageSign& s : signs) {
        line += (line.empty() ? "  " : "; ") + s.what;
        if (!s.names_a_page)
            line += " (no page)";
        else if (guess.judged == 0 || !s.page)
            line += "";
        else
            line += guess.names(*s.page) ? " (agrees)" : " (disagrees)";
    }
    return line;
}

// The report of one file: false when it could not be read.
bool report_file(const Recoder& recoder, const std::string& name, std::string_view to, const std::string& program)
{
    ReadOnly file(name);
    if (!is_regular(file.fd())) {
        console_line(name + ": cannot be read", LineText::with_names);
        return false;
    }
    const std::optional<TextSample> sample = read_sample(recoder, name, file.fd());
    if (!sample) {
        console_line(name + ": cannot be read", LineText::with_names);
        return false;
    }
    const PageGuess guess = guess_page(sample->text);
    console_line(candidates_line(name, guess), LineText::with_names);
    if (!sample->shown.empty())
        console_line(joined_values(sample->shown, guess.ranked[0].pages[0]), LineText::with_names);
    if (recoder.page_signs) {
        const std::vector<PageSign> signs = recoder.page_signs(name, file.fd());
        if (!signs.empty())
            console_line(signs_line(signs, guess), LineText::with_names);
    }
    if (guess.judged != 0)
        console_line("  into " + std::string(to) + ": " + table_into(guess.ranked[0], to, program),
                     LineText::with_names);
    return true;
}

// The guess for a file's text; nothing when it cannot be read.
std::optional<PageGuess> guess_of_file(const Recoder& recoder, const std::string& name)
{
    ReadOnly file(name);
    if (!recoder.each_text_value || !is_regular(file.fd()))
        return std::nullopt;
    const std::optional<TextSample> sample = read_sample(recoder, name, file.fd());
    if (!sample)
        return std::nullopt;
    return guess_page(sample->text);
}

} // namespace

int report_pages(const Recoder& recoder, int argc, char** argv)
{
    console_open(KeyInput::line);
    std::string to = "CP1257";
    std::vector<std::string> names;
    bool usage = !recoder.each_text_value;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--to") != 0) {
            names.push_back(with_default_extension(argv[i], recoder.default_extension));
        } else if (i + 1 < argc && *argv[i + 1] != '\0') {
            const std::optional<PageId> page = page_by_name(argv[++i]);
            to = page ? std::string(page_name(*page)) : std::string(argv[i]);
        } else {
            usage = true;
        }
    }
    if (names.empty() || usage) {
        console_line(which_usage);
        console_exit(exit_failure);
    }
    bool all_read = true;
    for (const std::string& name : names)
        all_read = report_file(recoder, name, to, own_program_path(argv[0])) && all_read;
    console_flush();
    console_exit(all_read && !console_write_failed() ? exit_success : exit_failure);
}

bool confirm_source_page(const Recoder& recoder, const std::string& name)
{
    // Only a sure guess stops a run: a likely one may be the frames and
    // signs that a lossless table put on bytes the page leaves free.
    const std::optional<TablePages> pages = table_pages();
    if (!pages)
        return true;
    const std::optional<PageGuess> guess = guess_of_file(recoder, name);
    if (!guess || guess->names(pages->from) || guess->sureness != Sureness::sure)
        return true;
    const std::string question = " - tekstas panasus i " + group_name(guess->ranked[0])
        + ", vis tiek perkoduoti ?  (T/N) >";
    if (ask_confirmation(question, static_cast<int>(question.size())))
        return true;
    console_line(" - paliktas.");
    return false;
}

RecodeResult show_dry_run(const Recoder& recoder, const std::string& name)
{
    ReadOnly file(name);
    if (!is_regular(file.fd())) {
        console_line(". Klaida - negalima atidaryti failo.");
        return RecodeResult::left_alone;
    }
    std::uint64_t changed = 0;
    std::vector<std::pair<std::string, std::string>> shown;
    std::string before_text, after_text;
    const bool ok = recoder.each_text_value && recoder.each_text_value(name, file.fd(), [&](std::string_view value) {
        std::string after(value);
        translate_bytes(reinterpret_cast<unsigned char*>(after.data()), after.size());
        for (std::size_t i = 0; i < after.size(); ++i)
            changed += after[i] != value[i] ? 1u : 0u;
        if (after != value && shown.size() < values_shown && !looks_binary(value))
            shown.emplace_back(value.substr(0, shown_bytes), after.substr(0, shown_bytes));
        if (before_text.size() < sample_limit) {
            before_text.append(value).append("\n");
            after_text.append(after).append("\n");
        }
        return true;
    });
    if (!ok) {
        write_disk_error();
        return RecodeResult::left_alone;
    }
    console_line(" - pakeistu " + std::to_string(changed) + " baitu");
    // Shown through the table's pages where they are known, else through
    // the pages the texts read as.
    const std::optional<TablePages> pages = table_pages();
    const PageId from = pages ? pages->from : guess_page(before_text).ranked[0].pages[0];
    const PageId to = pages ? pages->to : guess_page(after_text).ranked[0].pages[0];
    for (const auto& [before, after] : shown)
        console_line("  " + shown_value(before, from) + " -> " + shown_value(after, to), LineText::with_names);
    return RecodeResult::done;
}
