#include "document_file.h"

#include "end_signals.h"
#include "file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

constexpr std::string_view temporary_suffix = ".tmp";

// The temporary file that a signal removes; empty when there is none.
char g_temporary[4096];

void remove_and_end(int signal_number)
{
    if (g_temporary[0] != '\0')
        unlink(g_temporary);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Names the temporary file a signal removes (none: empty). The handlers
// stay once set; without a temporary file they end the program as the
// signal's default would. A signal the program was started with ignored
// stays ignored.
void guard_temporary(const std::string& name)
{
    static const bool caught = [] {
        for (int s : end_signals())
            catch_if_default(s, remove_and_end);
        return true;
    }();
    (void)caught;
    std::memset(g_temporary, 0, sizeof g_temporary);
    name.copy(g_temporary, sizeof g_temporary - 1);
}

// The file an output name stands for: a symbolic link's target (the link
// stays a link), otherwise the name itself.
std::string target_of(const std::string& output_name)
{
    std::error_code error;
    if (std::filesystem::is_symlink(output_name, error)) {
        auto resolved = std::filesystem::canonical(output_name, error);
        if (!error)
            return resolved.string();
    }
    return output_name;
}

} // namespace

bool create_document(const std::string& output_name, DocumentFile& document)
{
    document = DocumentFile{};
    document.target = target_of(output_name);
    mode_t mode = 0;
    struct stat existing;
    if (stat(document.target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            document.stream = std::fopen(document.target.c_str(), "wb");
            return document.stream != nullptr;
        }
        mode = existing.st_mode & 07777;
    } else {
        mode = umask(0);
        umask(mode);
        mode = 0666 & ~mode;
    }

    std::string temporary = directory_part(document.target) + ".qz_doc-XXXXXX" + std::string(temporary_suffix);
    // The signal handlers know the name before the file exists, so no
    // moment leaves it behind.
    guard_temporary(temporary);
    int fd = mkstemps(g_temporary, static_cast<int>(temporary_suffix.size()));
    if (fd < 0) {
        guard_temporary("");
        return false;
    }
    document.temporary = g_temporary;
    if (fchmod(fd, mode) != 0 || !(document.stream = fdopen(fd, "wb"))) {
        close(fd);
        discard_document(document);
        return false;
    }
    return true;
}

bool finish_document(DocumentFile& document)
{
    bool ok = std::fflush(document.stream) == 0 && !std::ferror(document.stream);
    if (document.temporary.empty()) {
        ok = std::fclose(document.stream) == 0 && ok;
        document.stream = nullptr;
        return ok;
    }
    ok = ok && fsync(fileno(document.stream)) == 0;
    ok = std::fclose(document.stream) == 0 && ok;
    document.stream = nullptr;
    ok = ok && std::rename(document.temporary.c_str(), document.target.c_str()) == 0;
    if (!ok) {
        discard_document(document);
        return false;
    }
    document.temporary.clear();
    guard_temporary("");
    return true;
}

void discard_document(DocumentFile& document)
{
    if (document.stream)
        std::fclose(document.stream);
    document.stream = nullptr;
    if (!document.temporary.empty())
        unlink(document.temporary.c_str());
    document.temporary.clear();
    guard_temporary("");
}
