/*
 * Reads bytes through a fixed buffer and cuts them into lines. The line methods rest on
 * take_line_end and get, these on peek_at, and that on fill, which does the reading. Unread bytes
 * lie from m_pos up to m_len. m_ended stops further reads, and m_failed tells an error, a stop or
 * an exceeded limit from a plain end; open resets both.
 */
#include "text_reader.h"

#include "file_names.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {
constexpr int ctrl_z = 26;
}

TextReader::~TextReader()
{
    close();
}

bool TextReader::open(const std::string& path)
{
    close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    m_failed = false;
    m_ended = false;
    m_pos = m_len = 0;
    m_taken = 0;
    // A limit does not outlive its file, so limit_size has to follow open; the function set by
    // stop_when is kept.
    m_max_bytes = UINT64_MAX;
    return m_fd >= 0;
}

bool TextReader::is_folder() const
{
    struct stat st;
    return m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> open_text_input(const std::string& name, TextReader& in)
{
    std::optional<std::string> found = find_existing_file(name);
    if (!found || !in.open(*found))
        return std::nullopt;
    if (in.is_folder()) {
        in.close();
        return std::nullopt;
    }
    return found;
}

void TextReader::limit_size(std::uint64_t max_bytes)
{
    m_max_bytes = max_bytes;
    struct stat st;
    if (m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)
        && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        m_failed = true;
        m_ended = true;
    }
}

void TextReader::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Makes at least `wanted` bytes available from m_pos, when the file has them.
bool TextReader::fill(size_t wanted)
{
    while (m_len - m_pos < wanted) {
        if (m_ended || m_fd < 0)
            return false;
        // Unread bytes move to the front to make room: with m_len at the buffer's end, read would
        // be asked for 0 bytes and its 0 would look like the end of the file.
        if (m_pos > 0) {
            std::memmove(m_buf, m_buf + m_pos, m_len - m_pos);
            m_len -= m_pos;
            m_pos = 0;
        }
        // Stays -1 when m_stop breaks the loop before a read, so a stop is recorded as a failure
        // below.
        ssize_t n = -1;
        for (;;) {
            if (m_stop && m_stop())
                break;
            n = ::read(m_fd, m_buf + m_len, sizeof m_buf - m_len);
            if (n >= 0 || errno != EINTR)
                break;
        }
        if (n <= 0) {
            m_failed = n < 0;
            m_ended = true;
            return false;
        }
        m_len += static_cast<size_t>(n);
        m_taken += static_cast<std::uint64_t>(n);
        if (m_taken > m_max_bytes) {
            m_failed = true;
            m_ended = true;
            // The block that passes the limit is dropped whole: with a limit of 10, a first read
            // of 11 bytes hands out none.
            m_pos = m_len = 0;
            return false;
        }
    }
    return true;
}

// The byte `ahead` places after the next one, or -1 when the text ends first.
int TextReader::peek_at(size_t ahead)
{
    if (!fill(ahead + 1))
        return -1;
    for (size_t i = 0; i <= ahead; ++i) {
        if (m_buf[m_pos + i] == ctrl_z) {
            // Further ahead, a Ctrl-Z hides what follows but leaves the bytes before it: in
            // "\r\x1A" the CR can still be taken.
            if (i == 0) {
                // A Ctrl-Z ends the text: nothing behind it is ever read.
                m_ended = true;
                m_pos = m_len = 0;
            }
            return -1;
        }
    }
    return m_buf[m_pos + ahead];
}

int TextReader::peek()
{
    return peek_at(0);
}

int TextReader::get()
{
    int c = peek();
    if (c >= 0)
        ++m_pos;
    return c;
}

// Takes a line end when one stands next; false (nothing taken) otherwise.
bool TextReader::take_line_end(LoneCr lone_cr)
{
    int c = peek();
    if (c == '\n') {
        ++m_pos;
        return true;
    }
    if (c != '\r')
        return false;
    // Looking ahead may refill the buffer, which keeps the CR, so a CR LF split between two reads
    // is still one line end.
    if (peek_at(1) == '\n') {
        m_pos += 2;
        return true;
    }
    if (lone_cr == LoneCr::ends_line) {
        ++m_pos;
        return true;
    }
    return false;
}

bool TextReader::read_line_piece(std::string& piece, size_t max_chars, LoneCr lone_cr)
{
    piece.clear();
    for (;;) {
        if (take_line_end(lone_cr))
            return true;
        if (peek() < 0 || piece.size() >= max_chars)
            return false;
        piece.push_back(static_cast<char>(get()));
    }
}

bool TextReader::read_line(std::string& line, size_t max_chars, LoneCr lone_cr)
{
    line.clear();
    // The bound is checked before the line end: with 4, "abcd\r\n" gives "abcd", then "\n" alone.
    while (line.size() < max_chars) {
        if (take_line_end(lone_cr)) {
            line.push_back('\n');
            break;
        }
        int c = get();
        if (c < 0)
            break;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

void TextReader::skip_rest_of_line(LoneCr lone_cr)
{
    while (!take_line_end(lone_cr) && get() >= 0) {
    }
}
