#include "document_file.h"

#include "end_signals.h"
#include "file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace {

void remove_and_end(int signal_number)
{
    remove_unfinished_outputs();
    // With the default action back in place, the raised signal itself ends the program, and the
    // parent process sees that as the cause.
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The handlers stay once set; without a temporary file they end the
// program as the signal's default would. A signal the program was started
// with ignored stays ignored.
void catch_ending_signals()
{
    static const bool caught = [] {
        for (int s : end_signals())
            catch_if_default(s, remove_and_end);
        return true;
    }();
    (void)caught;
}

// True when the output name is another user's link in a shared folder,
// which is never followed: it could lead the document onto any file.
bool is_foreign_link(const std::string& output_name)
{
    struct stat link;
    if (lstat(output_name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false;
    const std::shared_ptr<const Folder> folder = Folder::of(output_name);
    return !folder->is_open() || !may_follow_output_link(folder->fd(), link);
}

// The file an output name stands for: a symbolic link's target (the link
// stays a link), otherwise the name itself.
std::string target_of(const std::string& output_name)
{
    std::error_code error;
    if (!is_foreign_link(output_name) && std::filesystem::is_symlink(output_name, error)) {
        auto resolved = std::filesystem::canonical(output_name, error);
        if (!error)
            return resolved.string();
    }
    return output_name;
}

} // namespace

LeftoversFound clear_document_leftovers(const std::string& output_name)
{
    if (is_foreign_link(output_name))
        return {Leftovers::foreign, "kito naudotojo nuoroda: failas paliktas"};
    const std::string target = target_of(output_name);
    return clear_leftovers(*Folder::of(target), last_component(target));
}

bool create_document(const std::string& output_name, DocumentFile& document)
{
    if (is_foreign_link(output_name))
        return false;
    const std::string target = target_of(output_name);
    document.folder = Folder::of(target);
    document.target = last_component(target);
    if (!document.folder->is_open())
        return false;
    mode_t mode = 0;
    struct stat existing;
    if (fstatat(document.folder->fd(), document.target.c_str(), &existing, 0) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            const int fd = openat(document.folder->fd(), document.target.c_str(), O_WRONLY | O_CLOEXEC);
            document.stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
            if (fd >= 0 && !document.stream)
                close(fd);
            return document.stream != nullptr;
        }
        mode = existing.st_mode & 07777;
    } else {
        mode = umask(0);
        umask(mode);
        mode = 0666 & ~mode;
    }
    catch_ending_signals();
    const int fd = document.temporary.create(document.folder, document.target, mode);
    if (fd < 0)
        return false;
    const int stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0 || !(document.stream = fdopen(stream_fd, "wb"))) {
        if (stream_fd >= 0)
            close(stream_fd);
        discard_document(document);
        return false;
    }
    return true;
}

bool finish_document(DocumentFile& document)
{
    bool ok = std::fflush(document.stream) == 0 && !std::ferror(document.stream);
    ok = std::fclose(document.stream) == 0 && ok;
    document.stream = nullptr;
    if (document.temporary.fds().empty())
        return ok;
    if (!ok) {
        discard_document(document);
        return false;
    }
    return document.temporary.commit() == OutputUnit::Committed::whole;
}

void discard_document(DocumentFile& document)
{
    if (document.stream)
        std::fclose(document.stream);
    document.stream = nullptr;
    document.temporary.discard();
}
