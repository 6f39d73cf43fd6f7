#include "dos_text.h"

#include "file_names.h"

std::optional<std::string> open_text_file(const std::string& name, TextReader& file)
{
    std::optional<std::string> found = find_existing_file(name);
    if (!found || !file.open(*found))
        return std::nullopt;
    // A folder opens on this system but gives a read error; DOS could not
    // open it at all.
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
        if (end == std::string_view::npos)
            break;
        if (std::fwrite("\r\n", 1, 2, out) != 2)
            return false;
        text.remove_prefix(end + 1);
    }
    return true;
}
