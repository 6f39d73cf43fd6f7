#include "document_template.h"

#include "document_file.h"
#include "dos_text.h"
#include "file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace {

// A template line is read into a 300-byte buffer: 299 characters at most,
// its line end included.
constexpr size_t max_line_chars = 299;
constexpr std::string_view name_placeholder = "QZ_XXXXX";
constexpr std::string_view description_placeholder = "YYYYY";
constexpr std::string_view body_placeholder = "ZZZZZ";
constexpr std::string_view font_placeholder = "FFFFF";

bool holds(const std::string& line, std::string_view placeholder)
{
    return line.find(placeholder) != std::string::npos;
}

// Writes the name over the placeholder at `at`, blanks after it up to the
// placeholder's 8 columns. A longer name covers the characters that follow;
// where it runs past the last of them the line grows, and its line end stays
// at its end.
void fill_name(std::string& line, size_t at, std::string_view name)
{
    std::string field(name);
    if (field.size() < name_placeholder.size())
        field.resize(name_placeholder.size(), ' ');
    bool has_line_end = line.ends_with('\n');
    if (has_line_end)
        line.pop_back();
    line.replace(at, std::min(field.size(), line.size() - at), field);
    if (has_line_end)
        line.push_back('\n');
}

bool is_permission_error(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Why the template could not be opened, told by the file's state: the
// lookup ignoring letter case makes several calls, so errno no longer says
// which one failed.
DocumentFailure why_template_failed(const std::string& template_name)
{
    const std::optional<std::string> found = find_existing_file(template_name);
    struct stat st;
    if (!found || (stat(found->c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return DocumentFailure::no_template;
    if (access(found->c_str(), R_OK) != 0 && is_permission_error(errno))
        return DocumentFailure::template_not_readable;
    return DocumentFailure::not_written;
}

// Why the document could not be created: its folder missing, or closed to
// this user. Anything else (a device that refuses, no descriptor left) has
// no reason the user is told.
DocumentFailure why_not_created(const std::string& output_name)
{
    const std::string folder = directory_part(output_name);
    const std::string opened = folder.empty() ? "." : folder;
    struct stat st;
    if (stat(opened.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return DocumentFailure::no_folder;
        return is_permission_error(errno) ? DocumentFailure::folder_not_writable : DocumentFailure::not_written;
    }
    if (access(opened.c_str(), W_OK | X_OK) != 0 && is_permission_error(errno))
        return DocumentFailure::folder_not_writable;
    return DocumentFailure::not_written;
}

} // namespace

std::string fill_template_line(std::string line, const PrinterRecord& record)
{
    // Only the first occurrence of a placeholder counts, and a line with the
    // name placeholder is never cut for the description.
    bool description_due = false;
    if (size_t at = line.find(name_placeholder); at != std::string::npos) {
        fill_name(line, at, record.name);
    } else if (size_t cut = line.find(description_placeholder); cut != std::string::npos) {
        line.erase(cut);
        description_due = true;
    }

    std::string out;
    if (holds(line, body_placeholder))
        out = record.body_text;
    else if (holds(line, font_placeholder))
        out = record.font_text;
    else
        out = std::move(line);
    if (description_due)
        out += record.description + ",\n";
    return out;
}

DocumentResult fill_template(const PrinterRecord& record, const std::string& output_name,
                             const std::string& template_name)
{
    TextReader template_file;
    std::optional<std::string> template_path = open_text_file(template_name, template_file);
    if (!template_path)
        return {why_template_failed(template_name)};
    // Creating the document over the template itself would empty the
    // template before a line of it was read.
    if (name_too_long(output_name) || same_file(*template_path, output_name))
        return {DocumentFailure::not_written};
    DocumentFile document;
    if (!create_document(output_name, document))
        return {why_not_created(output_name)};

    bool written = true;
    std::string line;
    while (written && template_file.read_line(line, max_line_chars, LoneCr::is_text)) {
        // A read that ran into the end of the template before a line end or
        // the full 299 characters is not copied.
        if (!line.ends_with('\n') && line.size() < max_line_chars)
            break;
        written = write_text(document.stream, fill_template_line(std::move(line), record));
    }
    if (!written || template_file.failed()) {
        discard_document(document);
        return {DocumentFailure::not_written};
    }
    if (!finish_document(document))
        return {DocumentFailure::not_written};
    return {};
}
