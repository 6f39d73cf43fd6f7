/*
 * Opens text inputs and proves them readable with a first peek, and writes text as runs between
 * '\n' bytes, each '\n' replaced by CR LF.
 */
#include "dos_text.h"

std::optional<std::string> open_text_file(const std::string& name, TextReader& file)
{
    std::optional<std::string> found = open_text_input(name, file);
    if (!found)
        return std::nullopt;
    // A file that cannot be read counts as not found too.
    file.peek();
    if (file.failed()) {
        file.close();
        return std::nullopt;
    }
    return found;
}

bool write_text(std::FILE* out, std::string_view text)
{
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view run = text.substr(0, end);
        if (std::fwrite(run.data(), 1, run.size(), out) != run.size())
            return false;
        // Text without a final '\n' gets no line end added: "a\nb" becomes "a\r\nb".
        if (end == std::string_view::npos)
            break;
        if (std::fwrite("\r\n", 1, 2, out) != 2)
            return false;
        text.remove_prefix(end + 1);
    }
    return true;
}
