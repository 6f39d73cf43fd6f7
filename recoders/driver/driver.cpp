#include "driver.h"

#include "block_io.h"
#include "code_table.h"
#include "console.h"
#include "dir_search.h"
#include "file_console.h"
#include "file_names.h"
#include "standard_options.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace {

enum class CopyResult { copied, skipped };

void end_with_message(std::string_view text)
{
    console_write(text);
    console_line_end();
    console_exit(exit_failure);
}

// Deletes the partial output, but only a regular file that the copy itself
// created or emptied: never a device or a FIFO named as output.
void remove_partial_output(int out_fd, const std::string& output_name)
{
    struct stat st;
    bool regular = fstat(out_fd, &st) == 0 && S_ISREG(st.st_mode);
    close(out_fd);
    if (regular)
        unlink(output_name.c_str());
}

enum class CopyOutcome { complete, failed, interrupted };

// Whole-file copies move this much per call in the kernel: large enough to
// run at the speed of the page cache, small enough that Ctrl-C is seen
// within milliseconds.
constexpr std::size_t kernel_copy_chunk = std::size_t{16} << 20;

// Copies the rest of the input through the kernel where it can, with no
// trip of the data through this program. Nothing when the files do not
// allow it: the copy then goes on through the buffer from where it stands.
std::optional<CopyOutcome> copy_in_kernel(int in_fd, int out_fd)
{
    for (bool first = true;; first = false) {
        if (console_break_requested())
            return CopyOutcome::interrupted;
        ssize_t n = copy_file_range(in_fd, nullptr, out_fd, nullptr, kernel_copy_chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                  || errno == EPERM))
            return std::nullopt;
        // A failed read is a disk error too: a shortened copy must never be
        // passed on as complete.
        if (n < 0)
            return CopyOutcome::failed;
        // Files whose size the system does not know (some special file
        // systems) copy nothing here: they are read through the buffer.
        if (n == 0)
            return first ? std::nullopt : std::optional(CopyOutcome::complete);
    }
}

// Copies the input to the output: in the kernel where possible, else through
// the transfer buffer.
CopyOutcome copy_contents(int in_fd, int out_fd)
{
    if (auto outcome = copy_in_kernel(in_fd, out_fd))
        return *outcome;
    unsigned char* buffer = transfer_buffer();
    for (;;) {
        if (console_break_requested())
            return CopyOutcome::interrupted;
        ssize_t n = read_stream(in_fd, buffer, transfer_buffer_size);
        if (n < 0 || !write_stream(out_fd, buffer, static_cast<size_t>(n)))
            return CopyOutcome::failed;
        if (static_cast<size_t>(n) < transfer_buffer_size)
            return CopyOutcome::complete;
    }
}

// Copies the input to the output. Returns
// `skipped` when the two patterns are equal ignoring letter case or both
// names are one file; every failure ends the program with its message.
CopyResult copy_file(const std::string& input_name, const std::string& output_name,
                     const std::string& input_pattern, const std::string& output_pattern_text)
{
    if (upper_copy(input_pattern) == upper_copy(output_pattern_text))
        return CopyResult::skipped;
    // The same file under another name would be emptied by the create below
    // before a byte of it was read: it is recoded once, in place, instead.
    if (same_file(input_name, output_name))
        return CopyResult::skipped;

    int in_fd = name_too_long(input_name) ? -1 : open(input_name.c_str(), O_RDWR | O_CLOEXEC);
    int out_fd = -1;
    if (in_fd >= 0 && !name_too_long(output_name))
        out_fd = open(output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_fd < 0) {
        if (in_fd >= 0)
            close(in_fd);
        end_with_message(". Klaida - negalima sukurti failo " + output_name);
    }

    // Ended by SIGTERM or SIGHUP before it is whole, the copy goes with
    // the program, as after Ctrl-C: a shortened copy is never left.
    struct stat out_st;
    const bool out_regular = fstat(out_fd, &out_st) == 0 && S_ISREG(out_st.st_mode);
    console_remove_on_termination(out_regular ? output_name.c_str() : nullptr);
    const CopyOutcome outcome = copy_contents(in_fd, out_fd);
    if (outcome != CopyOutcome::complete) {
        close(in_fd);
        remove_partial_output(out_fd, output_name);
        if (outcome == CopyOutcome::interrupted)
            console_check_break();
        write_disk_error();
        console_exit(exit_failure);
    }
    close(in_fd);
    if (close(out_fd) != 0) {
        unlink(output_name.c_str());
        write_disk_error();
        console_exit(exit_failure);
    }
    console_remove_on_termination(nullptr);
    return CopyResult::copied;
}

} // namespace

std::string with_default_extension(std::string_view name, std::string_view extension)
{
    std::string result(name);
    if (result.find('.') == std::string::npos)
        result += extension;
    return result;
}

std::string output_pattern(std::string_view outfile, std::string_view extension)
{
    std::string pattern(outfile);
    if (!pattern.empty() && pattern.back() == '/')
        pattern += '*';
    return with_default_extension(pattern, extension);
}

NameParts split_name(std::string_view name)
{
    NameParts parts;
    parts.directory = directory_part(name);
    std::string_view rest = name.substr(parts.directory.size());
    size_t dot = rest.find('.');
    parts.name = std::string(rest.substr(0, dot));
    if (dot != std::string_view::npos)
        parts.extension = std::string(rest.substr(dot));
    return parts;
}

std::string derive_output_name(std::string_view pattern, std::string_view input_name)
{
    NameParts in = split_name(input_name);
    NameParts out = split_name(pattern);
    if (out.name == "*")
        out.name = in.name;
    if (out.extension == ".*")
        out.extension = in.extension;
    return out.directory + out.name + out.extension;
}

std::string upper_copy(std::string_view name)
{
    std::string result(name);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

void write_disk_error()
{
    console_write(".  Disko klaida.");
    console_line_end();
}

int open_recode_target(const std::string& name)
{
    auto found = find_existing_file(name);
    int fd = found ? open(found->c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0) {
        console_write(". Klaida - negalima atidaryti failo.");
        console_line_end();
    }
    return fd;
}

RecodeResult end_with_disk_error(int fd)
{
    close(fd);
    write_disk_error();
    return RecodeResult::disk_error;
}

RecodeResult end_declined(int fd)
{
    close(fd);
    clear_file_line();
    return RecodeResult::done;
}

RecodeResult end_recoded(int fd)
{
    if (close(fd) != 0) {
        write_disk_error();
        return RecodeResult::disk_error;
    }
    end_percent_display();
    return RecodeResult::done;
}

int run_recoder(const Recoder& recoder, int argc, char** argv)
{
    // Answered before the console is set up: no title line, no terminal mode.
    if (auto answered = answer_standard_option(argc, argv, recoder.name, recoder.usage, recoder.help))
        return *answered;
    console_open(KeyInput::single_keys);
    // A file-size limit must end a copy with the disk error, not kill the run.
    signal(SIGXFSZ, SIG_IGN);

    console_line_end();
    console_write(recoder.title);
    console_line_end();
    if (argc < 3)
        end_with_message(recoder.usage);

    if (!load_code_table(argv[1]))
        console_exit(exit_failure);

    const std::string input_pattern = with_default_extension(argv[2], recoder.default_extension);
    const std::string out_pattern = argc > 3 ? output_pattern(argv[3], recoder.default_extension) : "";

    // The matches are taken once, before any copy is made, so that copies
    // written into the searched folder are never taken as inputs.
    const std::vector<std::string> matches = search_directory(input_pattern);
    if (matches.empty())
        end_with_message("Pradinis failas " + input_pattern + " nerastas.");

    const std::string input_directory = directory_part(input_pattern);
    bool some_not_recoded = false;
    for (const std::string& match : matches) {
        const std::string input_name = input_directory + match;
        std::string current = input_name;
        console_write(input_name);
        if (!out_pattern.empty()) {
            std::string output_name = derive_output_name(out_pattern, input_name);
            if (output_name != input_name) {
                console_flush();
                copy_file(input_name, output_name, input_pattern, out_pattern);
                current = output_name;
                console_write("->");
                console_write(output_name);
            }
        }
        console_flush();
        switch (recoder.recode_file(current)) {
        case RecodeResult::done:
            break;
        case RecodeResult::not_opened:
            some_not_recoded = true;
            break;
        case RecodeResult::disk_error:
            console_exit(exit_failure);
        }
    }
    // What is still gathered goes out before the status is chosen, so that
    // a failure of that last write shows in the status too.
    console_flush();
    console_exit(some_not_recoded || console_write_failed() ? exit_failure : exit_success);
}
