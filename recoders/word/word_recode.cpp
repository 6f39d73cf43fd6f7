#include "word_recode.h"

#include "block_io.h"
#include "code_table.h"
#include "file_console.h"
#include "progress_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace word {
namespace {

constexpr std::string_view question = " - tai tikrai MS-WORD .DOC failas ?  (T/N) >";
static_assert(question.size() == 44);
// The whole question is erased, its leading blank included.
constexpr int question_backspaces = 44;

constexpr std::int64_t header_size = 128;
// The text is recoded in chunks of this size; the percent display moves once
// per chunk. Reads and writes take many chunks at a time.
constexpr std::int64_t chunk_size = 32768;
// Chunks start 128 bytes into a page; a block of whole chunks must fit the
// transfer buffer from that place in its first page.
constexpr std::int64_t chunks_per_block =
    (static_cast<std::int64_t>(transfer_buffer_size) - header_size) / chunk_size;

// Recodes [128, end_of_text) in blocks of whole chunks, with one percent
// update per chunk; only the pages whose bytes change are written back.
// False on an I/O error.
bool recode_text(int fd, std::int64_t end_of_text, std::int64_t file_size)
{
    const std::int64_t divisor = file_size / 100;
    // A change that a killed run began goes on after its last block.
    const std::uint64_t resumed = std::min(resume_point(fd), static_cast<std::uint64_t>(end_of_text));
    std::int64_t position = std::max(header_size, static_cast<std::int64_t>(resumed));
    std::int64_t left = end_of_text - position;
    if (left == 0) {
        // An empty text still makes one pass, and so one update.
        update_percent_display(static_cast<std::uint64_t>(file_size / divisor));
        return true;
    }
    unsigned char* buffer = transfer_buffer();
    while (left > 0) {
        const std::int64_t block = std::min(left, chunks_per_block * chunk_size);
        // The buffer's place in its page matches the file position's.
        const std::int64_t in_page = position % static_cast<std::int64_t>(transfer_page);
        unsigned char* data = buffer + in_page;
        ssize_t got = read_block(fd, data, static_cast<std::size_t>(block), static_cast<std::uint64_t>(position));
        if (got < 0)
            return false;
        const std::size_t count = static_cast<std::size_t>(got);
        ChangedPages pages(data, static_cast<std::uint64_t>(position), count);
        pages.translate(static_cast<std::uint64_t>(position), count);
        const auto from = static_cast<std::uint64_t>(position);
        if (pages.any_changed() && (!stretch_begins(fd, from, from + count) || !pages.write(fd, from, from + count)))
            return false;
        if (!stretch_written(fd, from + static_cast<std::uint64_t>(block)))
            return false;
        for (std::int64_t done = 0; done < block; done += chunk_size) {
            left -= std::min(chunk_size, block - done);
            update_percent_display(static_cast<std::uint64_t>((file_size - left) / divisor));
        }
        position += block;
    }
    return true;
}

} // namespace

std::int64_t effective_end_of_text(std::int32_t stored, std::int64_t file_size)
{
    if (stored > file_size || stored < header_size)
        return file_size;
    return stored;
}

bool is_recognised(unsigned char byte0, unsigned char byte1, std::int64_t end_of_text,
                   std::int64_t file_size)
{
    return byte0 == 0x31 && byte1 == 0xBE && end_of_text != file_size;
}

namespace {

FileKind examine_file(int fd)
{
    unsigned char header[header_size];
    ssize_t got = read_block(fd, header, header_size, 0);
    struct stat st;
    if (got < 0 || fstat(fd, &st) != 0)
        return FileKind::unreadable;
    const std::int64_t file_size = st.st_size;
    if (file_size < header_size || got < header_size)
        return FileKind::too_short;
    const std::int64_t end_of_text = effective_end_of_text(read_le32(header + 14), file_size);
    return is_recognised(header[0], header[1], end_of_text, file_size) ? FileKind::recognised : FileKind::doubtful;
}

RecodeResult recode_open_file(const RecodeTarget& target)
{
    unsigned char header[header_size];
    ssize_t got = read_block(target.fd, header, header_size, 0);
    struct stat st;
    if (got != header_size || fstat(target.fd, &st) != 0)
        return end_with_disk_error();
    const std::int64_t file_size = st.st_size;
    begin_percent_display();
    if (!recode_text(target.fd, effective_end_of_text(read_le32(header + 14), file_size), file_size))
        return end_with_disk_error();
    return end_recoded();
}

} // namespace

const FileRoutine routine{question, question_backspaces, examine_file, recode_open_file};

RecodeResult recode_file(const std::string& name)
{
    return recode_in_place(routine, name);
}

} // namespace word
