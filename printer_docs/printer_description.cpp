#include "printer_description.h"

#include "ascii_case.h"
#include "dos_text.h"
#include "file_names.h"

#include <utility>

namespace {

// A line of the file is read into a 200-byte buffer: 199 characters at most,
// its line end included.
constexpr size_t max_line_chars = 199;
constexpr std::string_view font_marker_line = "###Font###";
constexpr std::string_view closing_mark = "**********";
constexpr std::string_view config_folder = "lt_office_utilities";
constexpr std::string_view config_file = "qz_doc.INI";

bool read_line(TextReader& file, std::string& line)
{
    return file.read_line(line, max_line_chars, LoneCr::is_text);
}

// The line without its last character, which is taken for its line end even
// when a line too long for one read has none there.
std::string without_line_end(std::string line)
{
    if (!line.empty())
        line.pop_back();
    return line;
}

enum class Gathered { closing_line, font_marker, line_too_long, end_of_file };

// Appends whole lines to text up to the closing line (or, when asked, the
// font marker line), or up to the first line that does not fit.
Gathered gather_text(TextReader& file, std::string& text, bool stop_at_font_marker)
{
    std::string line;
    while (read_line(file, line)) {
        if (line.starts_with(closing_mark))
            return Gathered::closing_line;
        if (stop_at_font_marker && line.starts_with(font_marker_line))
            return Gathered::font_marker;
        if (text.size() + line.size() > max_text_chars)
            return Gathered::line_too_long;
        text += line;
    }
    return Gathered::end_of_file;
}

enum class Outcome { taken, abandoned, cut_short };

// Reads the rest of a record whose name line matched: the description and
// the texts. The name and the description are echoed as soon as they are
// known, the texts only once the record is complete.
Outcome read_record(TextReader& file, PrinterRecord& record, std::FILE* console)
{
    write_text(console, record.name + "\n");
    std::string line;
    if (!read_line(file, line))
        return Outcome::cut_short;
    record.description = without_line_end(line);
    write_text(console, record.description + "\n");

    Gathered end = gather_text(file, record.body_text, true);
    bool has_font_text = end == Gathered::font_marker;
    if (has_font_text)
        end = gather_text(file, record.font_text, false);
    if (end == Gathered::end_of_file)
        return Outcome::cut_short;
    // The line that does not fit is dropped; the search goes on behind it.
    if (end == Gathered::line_too_long)
        return Outcome::abandoned;

    write_text(console, record.body_text);
    if (has_font_text)
        write_text(console, "\n" + record.font_text);
    return Outcome::taken;
}

} // namespace

std::string printer_file_stem(std::string_view program_path)
{
    return without_extension(program_path);
}

std::vector<std::string> printer_file_places(std::string_view program_path, const char* home,
                                             const char* config_home)
{
    std::vector<std::string> places = {printer_file_stem(program_path) + ".INI"};
    // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG rules ask.
    std::string config;
    if (config_home && config_home[0] == '/')
        config = config_home;
    else if (home && home[0] != '\0')
        config = std::string(home) + "/.config";
    if (!config.empty())
        places.push_back(config + "/" + std::string(config_folder) + "/" + std::string(config_file));
    places.push_back("/etc/" + std::string(config_folder) + "/" + std::string(config_file));
    return places;
}

std::optional<std::string> open_printer_file(const std::vector<std::string>& places, TextReader& file)
{
    for (const std::string& place : places)
        if (open_text_file(place, file))
            return place;
    return std::nullopt;
}


std::optional<PrinterRecord> find_printer(TextReader& file, std::string& printer_name,
                                          std::FILE* console)
{
    printer_name = to_ascii_upper(printer_name);
    std::optional<PrinterRecord> taken;
    std::string line;
    while (!taken && read_line(file, line)) {
        // Any line that begins with "*" opens a record: the line after it is
        // a name line. The closing line of one record opens the next.
        if (!line.starts_with('*'))
            continue;
        if (!read_line(file, line))
            break;
        line = to_ascii_upper(line);
        PrinterRecord record;
        record.name = without_line_end(line);
        if (record.name != printer_name)
            continue;
        Outcome outcome = read_record(file, record, console);
        if (outcome == Outcome::cut_short)
            break;
        if (outcome == Outcome::taken)
            taken = std::move(record);
    }
    file.close();
    return taken;
}
