#include "word_recode.h"

#include "block_io.h"
#include "code_table.h"
#include "file_console.h"
#include "file_ranges.h"
#include "progress_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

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

// The text of a document and where it goes, split into ranges of whole
// blocks: each range recoded by a thread of its own for a large file.
struct TextPass {
    int source;               // the document read
    int target;               // where it goes: the document itself, or its copy
    std::int64_t end_of_text;
    std::int64_t file_size;
    std::size_t ranges = 1;
};

// The first offset of range `i` of the pass.
std::int64_t range_begin(const TextPass& pass, std::size_t i)
{
    constexpr auto block = static_cast<std::uint64_t>(chunks_per_block * chunk_size);
    return static_cast<std::int64_t>(
        range_start(header_size, static_cast<std::uint64_t>(pass.end_of_text), block, i, pass.ranges));
}

// Where range `i` of the pass goes on: its first offset, or after the last
// block of a change that a killed run began in it.
std::int64_t range_resumed_at(const TextPass& pass, std::size_t i)
{
    const auto end = static_cast<std::uint64_t>(range_begin(pass, i + 1));
    return std::max(range_begin(pass, i), static_cast<std::int64_t>(std::min(resume_point(pass.target, i), end)));
}

// Recodes range `lane` of the text in blocks of whole chunks, calling
// `chunk_done(n)` after each chunk of n bytes; only the pages whose bytes
// change are written back in place. A copy's range also takes the bytes
// around the text: the header with the first range, the rest of the file
// with the last. False on an I/O error.
template <typename ChunkDone>
bool recode_range(const TextPass& pass, std::size_t lane, ChunkDone chunk_done)
{
    const std::int64_t end = range_begin(pass, lane + 1);
    std::int64_t position = range_resumed_at(pass, lane);
    const bool last = lane + 1 == pass.ranges;
    BlockOutput output(pass.source, pass.target, lane == 0 ? 0 : static_cast<std::uint64_t>(position), lane);
    unsigned char* buffer = transfer_buffer();
    while (position < end) {
        const std::int64_t block = std::min(end - position, chunks_per_block * chunk_size);
        // The buffer's place in its page matches the file position's.
        const std::int64_t in_page = position % static_cast<std::int64_t>(transfer_page);
        unsigned char* data = buffer + in_page;
        ssize_t got = read_block(pass.source, data, static_cast<std::size_t>(block), static_cast<std::uint64_t>(position));
        if (got < 0)
            return false;
        const std::size_t count = static_cast<std::size_t>(got);
        if (!output.copying())
            note_old_bytes(pass.target, data, count, static_cast<std::uint64_t>(position), lane);
        ChangedPages pages(data, static_cast<std::uint64_t>(position), count);
        pages.translate(static_cast<std::uint64_t>(position), count);
        const auto from = static_cast<std::uint64_t>(position);
        if ((pages.any_changed() || output.copying())
            && (!stretch_begins(pass.target, from, from + count, lane, static_cast<std::uint64_t>(end))
                || !output.write(pages, from, from + count)))
            return false;
        if (!stretch_written(pass.target, from + static_cast<std::uint64_t>(block), lane))
            return false;
        for (std::int64_t done = 0; done < block; done += chunk_size)
            chunk_done(std::min(chunk_size, block - done));
        position += block;
    }
    return output.finish(static_cast<std::uint64_t>(last ? pass.file_size : end));
}

// Recodes [128, end_of_text), with one percent update per chunk (on a
// large file, the ranges' sum shown as they go). False on an I/O error.
bool recode_text(TextPass pass)
{
    const std::int64_t divisor = pass.file_size / 100;
    pass.ranges = range_count(static_cast<std::uint64_t>(pass.file_size));
    std::int64_t left = 0;
    for (std::size_t i = 0; i < pass.ranges; ++i)
        left += range_begin(pass, i + 1) - range_resumed_at(pass, i);
    if (left == 0) {
        // An empty text still makes one pass, and so one update.
        update_percent_display(static_cast<std::uint64_t>(pass.file_size / divisor));
        return BlockOutput(pass.source, pass.target, 0).finish(static_cast<std::uint64_t>(pass.file_size));
    }
    if (pass.ranges == 1)
        return recode_range(pass, 0, [&](std::int64_t n) {
            left -= n;
            update_percent_display(static_cast<std::uint64_t>((pass.file_size - left) / divisor));
        });
    std::atomic<std::int64_t> done{0};
    return run_ranges(
        pass.ranges,
        [&](std::size_t lane) { return recode_range(pass, lane, [&](std::int64_t n) { done += n; }); },
        [&] { update_percent_display(static_cast<std::uint64_t>((pass.file_size - left + done) / divisor)); });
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
    const int source = target.source_fd >= 0 ? target.source_fd : target.fd;
    unsigned char header[header_size];
    ssize_t got = read_block(source, header, header_size, 0);
    struct stat st;
    if (got != header_size || fstat(source, &st) != 0)
        return end_with_disk_error();
    const std::int64_t file_size = st.st_size;
    begin_percent_display();
    if (!recode_text({source, target.fd, effective_end_of_text(read_le32(header + 14), file_size), file_size}))
        return end_with_disk_error();
    return end_recoded();
}

} // namespace

const FileRoutine routine{question, question_backspaces, examine_file, recode_open_file};

bool each_text_value(const std::string&, int fd, const TextValueTaker& take)
{
    unsigned char header[header_size];
    struct stat st;
    if (read_block(fd, header, header_size, 0) < 0 || fstat(fd, &st) != 0)
        return false;
    if (st.st_size < header_size)
        return true;
    const std::int64_t end = effective_end_of_text(read_le32(header + 14), st.st_size);
    // A line broken by a chunk's end is taken in two values.
    std::string chunk(static_cast<std::size_t>(chunk_size), '\0');
    for (std::int64_t at = header_size; at < end; at += chunk_size) {
        const std::size_t want = static_cast<std::size_t>(std::min(chunk_size, end - at));
        const ssize_t got = read_block(fd, reinterpret_cast<unsigned char*>(chunk.data()), want,
                                       static_cast<std::uint64_t>(at));
        if (got < 0)
            return false;
        std::string_view text(chunk.data(), static_cast<std::size_t>(got));
        for (std::size_t from = 0; from < text.size();) {
            std::size_t to = text.find_first_of("\r\n", from);
            if (to == std::string_view::npos)
                to = text.size();
            if (to > from && !take(text.substr(from, to - from)))
                return true;
            from = to + 1;
        }
        if (static_cast<std::size_t>(got) < want)
            break;
    }
    return true;
}

RecodeResult recode_file(const std::string& name)
{
    return recode_in_place(routine, name);
}

} // namespace word
